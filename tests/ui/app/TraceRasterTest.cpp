#include "app/TraceRaster.h"

#include "tests/ui/support/UiTest.h"

#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <cmath>
#include <random>
#include <vector>

using app::TraceRaster;

namespace {

const QRgb kColour = qRgb(198, 17, 137);
constexpr double kBottom = 98.5;

// A background that differs from pixel to pixel, so that a pixel restored from
// the wrong place shows.
QImage background(QSize size) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x) {
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, ((x + y) * 3) % 256));
        }
    }
    return image;
}

// From `right` leftwards every `spacing` pixels, heights from `height(i)`, all
// above `kBottom`.
template <typename Height>
std::vector<QPointF> trace(double right, double spacing, int points, Height height) {
    std::vector<QPointF> polyline;
    for (int i = 0; i < points; ++i) {
        polyline.emplace_back(right - i * spacing, height(i));
    }
    return polyline;
}

std::vector<QPointF> jagged(unsigned seed, double right, double spacing, int points) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> y(4.5, kBottom - 2.0);
    return trace(right, spacing, points, [&](int) { return y(random); });
}

QImage filled(TraceRaster& raster, const QImage& under, const std::vector<QPointF>& polyline,
              double bottom = kBottom, double top = 0.0) {
    QImage picture = under.copy();
    raster.fill(picture, under, kColour, top, bottom, polyline);
    return picture;
}

int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

} // namespace

class TraceRasterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The same area filled by Qt's antialiasing rasteriser, as a closed path.
    void coverageMatchesAnAntialiasedPath_data() {
        QTest::addColumn<std::vector<QPointF>>("polyline");
        QTest::addColumn<int>("top");
        QTest::newRow("jagged, 2 pixels apart on pixel centres") << jagged(1, 196.5, 2.0, 96) << 0;
        QTest::newRow("jagged, 1 pixel apart on pixel edges") << jagged(2, 197.0, 1.0, 190) << 0;
        QTest::newRow("jagged, 1.5 pixels apart off the grid") << jagged(3, 196.3, 1.5, 127) << 0;
        QTest::newRow("smooth") << trace(196.5, 2.0, 96, [](int i) {
            return 50.0 + 40.0 * std::sin(i * 0.1);
        }) << 0;
        QTest::newRow("spikes from the floor to the top")
            << trace(196.5, 4.0, 48, [](int i) { return i % 2 == 0 ? 4.5 : 96.5; }) << 0;
        QTest::newRow("flat on a row's edge") << trace(196.5, 2.0, 96, [](int) { return 60.0; }) << 0;
        QTest::newRow("one segment") << std::vector<QPointF>{{150.5, 20.25}, {40.5, 80.75}} << 0;
        QTest::newRow("clipped by the band") << jagged(4, 196.5, 2.0, 96) << 40;
    }

    void coverageMatchesAnAntialiasedPath() {
        QFETCH(std::vector<QPointF>, polyline);
        QFETCH(int, top);
        const QImage under = background(QSize(200, 100));
        TraceRaster raster;
        const QImage ours = filled(raster, under, polyline, kBottom, top);

        QImage theirs = under.copy();
        QPainterPath path;
        path.moveTo(polyline.front());
        for (const QPointF& point : polyline) {
            path.lineTo(point);
        }
        path.lineTo(polyline.back().x(), kBottom);
        path.lineTo(polyline.front().x(), kBottom);
        path.closeSubpath();
        QPainter painter(&theirs);
        painter.setClipRect(QRect(0, top, under.width(), under.height() - top));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(path, QColor(kColour));
        painter.end();

        // Qt's coverage comes in coarser steps than the exact one: 1 to 3 here,
        // where a coverage taken from the middle of each column is off by 47 to 118.
        const int difference = largestDifference(ours, theirs);
        QVERIFY2(difference <= 4, qPrintable(QString::number(difference)));
        // Nothing below the bottom or beside the ends is touched.
        for (int x = 0; x < under.width(); ++x) {
            QCOMPARE(ours.pixel(x, 99), under.pixel(x, 99));
        }
        QCOMPARE(ours.pixel(static_cast<int>(polyline.front().x()) + 1, 97),
                 under.pixel(static_cast<int>(polyline.front().x()) + 1, 97));
        QCOMPARE(ours.pixel(static_cast<int>(polyline.back().x()) - 1, 97),
                 under.pixel(static_cast<int>(polyline.back().x()) - 1, 97));
    }

    void wholePixelsTakeTheColourExactly() {
        const QImage under = background(QSize(200, 100));
        TraceRaster raster;
        // From x 10 to 190 at y 40, down to 98.5: columns 10..189, rows 40..97 whole.
        const QImage picture = filled(raster, under, {{190.0, 40.0}, {10.0, 40.0}});
        QCOMPARE(picture.pixel(10, 40), kColour);
        QCOMPARE(picture.pixel(189, 97), kColour);
        QCOMPARE(picture.pixel(100, 39), under.pixel(100, 39));
        QCOMPARE(picture.pixel(9, 60), under.pixel(9, 60));
        QCOMPARE(picture.pixel(190, 60), under.pixel(190, 60));
        // Row 98 is half inside: halfway between the background and the colour.
        const QRgb half = picture.pixel(100, 98);
        const QRgb beneath = under.pixel(100, 98);
        QVERIFY(std::abs(qRed(half) - (qRed(beneath) + qRed(kColour)) / 2) <= 1);
        QVERIFY(std::abs(qBlue(half) - (qBlue(beneath) + qBlue(kColour)) / 2) <= 1);
    }

    // A trace scrolling, growing, shrinking, vanishing and coming back, its
    // band moving: after every fill the picture is what a fill of a fresh
    // picture gives, pixel for pixel.
    void eachFillLeavesWhatAFreshFillWouldDraw() {
        const QImage under = background(QSize(200, 100));
        QImage picture = under.copy();
        TraceRaster raster;
        std::mt19937 random(7);
        std::uniform_real_distribution<double> height(4.5, 96.0);
        std::vector<double> stream(400);
        for (double& y : stream) {
            y = height(random);
        }
        // As the window draws them: the figure's corner below the bottom line,
        // then the newest record and each older one 2 pixels further left, as
        // many as fit; the stream advances by a record or several between fills,
        // or not at all.
        const auto scrolled = [&](int newest) {
            std::vector<QPointF> polyline{{197.5, kBottom + 1.0}};
            for (int i = 0; i <= newest && i < 96; ++i) {
                polyline.emplace_back(196.5 - 2.0 * i, stream[static_cast<std::size_t>(newest - i)]);
            }
            return polyline;
        };
        std::vector<std::vector<QPointF>> fills;
        int newest = 0;
        for (int advance : {0, 0, 1, 1, 3, 0, 1, 10, 2, 1, 40, 1, 1, 100, 1, 0, 1, 95, 1}) {
            newest += advance;
            fills.push_back(scrolled(newest));
        }
        fills.push_back({});                             // cleared
        fills.push_back(jagged(11, 150.0, 3.0, 40));     // back, narrower
        fills.push_back(jagged(12, 199.9, 0.7, 280));    // denser than the pixels, to the edge
        fills.push_back({{250.0, 30.0}, {-50.0, 60.0}}); // beyond both sides of the picture
        fills.push_back(jagged(13, 196.5, 2.0, 96));
        fills.push_back(jagged(14, 196.5, 2.0, 96));
        for (std::size_t i = 0; i < fills.size(); ++i) {
            // The band changes for the last two.
            const double bottom = i + 2 == fills.size() ? 90.25 : kBottom;
            const double top = i + 1 == fills.size() ? 30.0 : 0.0;
            const QImage before = picture.copy();
            const QRect bounds = raster.fill(picture, under, kColour, top, bottom, fills[i]);
            TraceRaster fresh;
            QVERIFY2(picture == filled(fresh, under, fills[i], bottom, top), qPrintable(QString::number(i)));
            // What changed lies within the bounds the fill reported.
            for (int y = 0; y < picture.height(); ++y) {
                for (int x = 0; x < picture.width(); ++x) {
                    if (picture.pixel(x, y) != before.pixel(x, y) && !bounds.contains(x, y)) {
                        QFAIL(qPrintable(QStringLiteral("fill %1 changed (%2, %3) outside its bounds")
                                             .arg(i)
                                             .arg(x)
                                             .arg(y)));
                    }
                }
            }
        }

        // A picture reset to its background starts over.
        picture = under.copy();
        raster.reset();
        raster.fill(picture, under, kColour, 0.0, kBottom, fills[5]);
        TraceRaster fresh;
        QVERIFY(picture == filled(fresh, under, fills[5]));
    }

    void mismatchedPicturesAreLeftAlone() {
        const QImage under = background(QSize(200, 100));
        TraceRaster raster;
        QImage smaller = background(QSize(100, 100));
        raster.fill(smaller, under, kColour, 0.0, kBottom, jagged(1, 90.5, 2.0, 40));
        QVERIFY(smaller == background(QSize(100, 100)));
        QImage other = under.convertToFormat(QImage::Format_ARGB32);
        raster.fill(other, under, kColour, 0.0, kBottom, jagged(1, 190.5, 2.0, 90));
        QVERIFY(other == under.convertToFormat(QImage::Format_ARGB32));
    }
};

ORVANE_UI_TEST(TraceRasterTest)
#include "TraceRasterTest.moc"
