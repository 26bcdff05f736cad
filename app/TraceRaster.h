#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <array>
#include <vector>

namespace app {

// Fills the area under one lane's trace into a picture that is kept between
// paints, with each pixel's exact antialiased coverage.
//
// The area is bounded above by a polyline whose x falls from point to point and
// below by a horizontal line: {(x, y) : x between the polyline's ends,
// polyline(x) <= y <= bottom}, clipped to a band of rows. Being a function of x,
// it is filled column by column, and a column is described by three numbers and
// its edge pixels: the first row it touches, the first row it covers wholly, and
// its own width inside the area.
//
// What keeps a fill cheap while the trace scrolls:
// - Each fill compares every column's description with the previous one and
//   rewrites only the rows where the two differ, so it costs about the length
//   of the trace's outline rather than its area.
// - A scrolled polyline is the last one moved left by whole pixels: the columns
//   the two share take their descriptions from the last fill's instead of
//   working them out anew.
// - Each row of the background is known by its longest run of one colour (the
//   whole lane but for the grid's dashes and the frames): the image itself,
//   which nothing else reads and the cache therefore does not hold, is read
//   only outside it.
//
// All coordinates are in the picture's pixels; a pixel (c, r) is the square
// [c, c + 1] × [r, r + 1].
class TraceRaster {
public:
    // Forgets what was filled: the picture underneath was just reset to its
    // background, which may be a new one.
    void reset();

    // Fills the area under `polyline` (x strictly falling) down to `bottom` with
    // `colour`, within the rows from floor(top) to ceil(bottom), over
    // `background` (same size as `picture`, both Format_RGB32), taking away what
    // the previous fill drew and no longer covers. Fewer than two points fill
    // nothing. Between two resets the background must not change. Returns the
    // bounds of the pixels it rewrote, empty when none.
    QRect fill(QImage& picture, const QImage& background, QRgb colour, double top, double bottom,
               const std::vector<QPointF>& polyline);

private:
    struct Column {
        int from = 0;       // first row with any coverage
        int full = 0;       // first row covered as much as the column's width allows
        float width = 0.0F; // the column's width inside the area, 0 for none
        int edge = 0;       // index of row `from`'s coverage in the edge list
    };
    using Alpha = unsigned char; // coverage in 255ths
    struct Piece {
        double width; // of the polyline's stretch within a column
        double ya;    // the polyline at the stretch's two ends
        double yb;
    };

    // Where a row of the background is one colour, and that colour blended
    // with the trace's at every alpha.
    struct Span {
        QRgb colour = 0;
        int from = 0;
        int to = 0;
        std::size_t blends = 0; // index in _blends
    };

    // Columns whose description is the last fill's `shift` columns to the right.
    struct Reuse {
        int shift = 0;
        int first = 1;
        int last = 0;
    };

    Reuse reusable(const std::vector<QPointF>& polyline) const;
    void describe(int width, double bottom, const std::vector<QPointF>& polyline);
    void describeBackground(const QImage& background, QRgb colour);
    // Puts the background back wherever the last fill drew.
    QRect erase(QImage& picture, const QImage& background);

    std::vector<Column> _drawn;
    std::vector<Alpha> _drawnEdges;
    std::vector<Column> _next;
    std::vector<Alpha> _nextEdges;
    std::vector<Piece> _pieces;
    std::vector<float> _shares; // one column's coverage while it is summed
    std::vector<double> _slopes;
    std::vector<QPointF> _lastPolyline; // the one _drawn describes
    // The band the drawn columns are for.
    std::vector<Span> _plain; // per row of the band
    std::vector<std::array<QRgb, 256>> _blends;
    QRgb _colour = 0;
    int _top = 0;
    int _rows = 0;
    double _bottom = 0.0;
};

} // namespace app
