/*
 * Fills the area under a polyline, within one band of rows, into an RGB32 picture with antialiased
 * edges, rewriting only pixels whose coverage changed since the previous fill. fill() resets when
 * the band or width changes, builds per-row blend tables from the background, has describe()
 * compute each column's coverage into _next, then writes the rows where old and new columns differ
 * and swaps _next into _drawn. A column's coverage is a run of edge alphas from its first touched
 * row to its first fully covered row; the rows below take the column's width as alpha. Pixels are
 * blended against the background image, not the picture, so rewrites do not accumulate.
 */
#include "app/TraceRaster.h"

#include <algorithm>
#include <cmath>

namespace app {

namespace {

// The mean, over a stretch where u = y(x) - r runs linearly from `top` to `low`
// (top <= low, `inverse` = 1 / (low - top)), of how much of a row r of height `h`
// lies below the line: clamp(h - u, 0, h). Its antiderivative in u is h·u above
// the row, h·u - u²/2 within it and h²/2 below it.
double rowShare(double top, double low, double inverse, double h) {
    const auto integral = [h](double u) {
        if (u <= 0.0) {
            return h * u;
        }
        if (u >= h) {
            return h * h * 0.5;
        }
        return h * u - u * u * 0.5;
    };
    // A flat stretch has a single u, so the mean is that row's share below the line: h = 1 and top
    // = 0.25 give 0.75.
    if (low - top < 1e-9) {
        return std::clamp(h - top, 0.0, h);
    }
    // For top = 0, low = 1 and h = 1 this is (0.5 - 0) × 1 = 0.5, half the row.
    return (integral(low) - integral(top)) * inverse;
}

// 0.5 gives 128; values outside 0 to 1 clamp.
unsigned char alphaOf(double share) {
    return static_cast<unsigned char>(std::clamp(share, 0.0, 1.0) * 255.0 + 0.5);
}

// Alpha 0 returns under's colour and 255 returns over's exactly, since 127 / 255 truncates to 0;
// the result is opaque.
QRgb blend(QRgb under, QRgb over, int alpha) {
    const auto mix = [alpha](int u, int o) { return (u * (255 - alpha) + o * alpha + 127) / 255; };
    return qRgb(mix(qRed(under), qRed(over)), mix(qGreen(under), qGreen(over)),
                mix(qBlue(under), qBlue(over)));
}

} // namespace

// Leaves the picture as it is; the next fill treats each column as empty, re-reads the background,
// and reusable finds nothing to reuse.
void TraceRaster::reset() {
    _drawn.clear();
    _drawnEdges.clear();
    _lastPolyline.clear();
}

// For each band row, keeps its longest run of one colour (the first when runs tie) and a table
// blending that colour with the trace colour at each of 256 alphas. Rows whose run has the same
// colour share a table, found by a linear search of the rows described so far.
void TraceRaster::describeBackground(const QImage& background, QRgb colour) {
    _plain.clear();
    _blends.clear();
    _colour = colour;
    const int width = background.width();
    for (int r = _top; r < _rows; ++r) {
        const auto* const line = reinterpret_cast<const QRgb*>(background.constScanLine(r));
        Span longest;
        for (int c = 0; c < width;) {
            int end = c + 1;
            while (end < width && line[end] == line[c]) {
                ++end;
            }
            if (end - c > longest.to - longest.from) {
                longest = Span{line[c], c, end, 0};
            }
            c = end;
        }
        // A few colours in all: black and the grid's.
        const auto known = std::find_if(_plain.begin(), _plain.end(),
                                        [&](const Span& span) { return span.colour == longest.colour; });
        if (known != _plain.end()) {
            longest.blends = known->blends;
        } else {
            longest.blends = _blends.size();
            auto& table = _blends.emplace_back();
            for (int alpha = 0; alpha < 256; ++alpha) {
                table[static_cast<std::size_t>(alpha)] = blend(longest.colour, colour, alpha);
            }
        }
        _plain.push_back(longest);
    }
}

// Restores the background in each column the previous fill touched, from its first touched row to
// the band's bottom, and returns the rectangle over them. fill calls it only while the picture
// still has the width the columns were computed for.
QRect TraceRaster::erase(QImage& picture, const QImage& background) {
    QRect erased;
    for (std::size_t c = 0; c < _drawn.size(); ++c) {
        const Column& column = _drawn[c];
        if (column.width <= 0.0F || column.from >= _rows) {
            continue;
        }
        for (int r = column.from; r < _rows; ++r) {
            reinterpret_cast<QRgb*>(picture.scanLine(r))[c] =
                reinterpret_cast<const QRgb*>(background.constScanLine(r))[c];
        }
        erased |= QRect(static_cast<int>(c), column.from, 1, _rows - column.from);
    }
    _drawn.clear();
    return erased;
}

TraceRaster::Reuse TraceRaster::reusable(const std::vector<QPointF>& polyline) const {
    // The first point is the figure's fixed corner; the rest may be the last
    // fill's moved left by k points, all or some of the oldest dropped.
    const std::vector<QPointF>& last = _lastPolyline;
    Reuse none;
    if (_drawn.empty() || polyline.size() < 3 || last.size() < 3 || polyline.front() != last.front()) {
        return none;
    }
    // n and m count the points after the corner. Example: last fill 100, 99, 97, 95 and this one
    // 100, 99, 97, 95, 93 whose last four heights repeat the last fill's three: k = 1 gives shift
    // 2 and common 3.
    const std::size_t n = polyline.size() - 1;
    const std::size_t m = last.size() - 1;
    for (std::size_t k = 0; k + 1 < n; ++k) {
        const double shift = last[1].x() - polyline[1 + k].x();
        // The shift must be a whole number of pixels, so columns move intact.
        if (polyline[1 + k].y() != last[1].y() || shift != std::floor(shift)) {
            continue;
        }
        const std::size_t common = std::min(m, n - k); // points of `last` still there
        bool same = true;
        for (std::size_t i = 1; i <= common && same; ++i) {
            same = polyline[i + k].y() == last[i].y() && polyline[i + k].x() == last[i].x() - shift;
        }
        if (!same) {
            continue;
        }
        Reuse reuse;
        reuse.shift = static_cast<int>(shift);
        // Columns wholly within the common stretch; the one holding the left
        // end as well when both fills end at the same point.
        reuse.last = static_cast<int>(std::floor(polyline[1 + k].x())) - 1;
        const double end = polyline[common + k].x();
        // In the example both fills end together, so first = 93 and last = 96, and columns 93 to
        // 96 copy columns 95 to 98. Otherwise the column holding the left end differs and is left
        // out.
        reuse.first = common + k == n && common == m ? static_cast<int>(std::floor(end))
                                                     : static_cast<int>(std::ceil(end));
        return reuse;
    }
    return none;
}

// Builds _next, one Column per picture column, copying the columns reusable matched and computing
// the rest; columns outside the polyline's x range stay empty with width 0. The polyline runs
// right to left, so its first point is the right end.
void TraceRaster::describe(int width, double bottom, const std::vector<QPointF>& polyline) {
    const Reuse reuse = reusable(polyline);
    _next.assign(static_cast<std::size_t>(width), Column{_rows, _rows, 0.0F, 0});
    _nextEdges.clear();
    _lastPolyline = polyline;
    if (polyline.size() < 2 || _rows <= _top) {
        return;
    }
    _slopes.resize(polyline.size() - 1);
    for (std::size_t k = 0; k + 1 < polyline.size(); ++k) {
        _slopes[k] = (polyline[k + 1].y() - polyline[k].y()) / (polyline[k + 1].x() - polyline[k].x());
    }
    _shares.resize(static_cast<std::size_t>(_rows - _top));
    const double right = polyline.front().x();
    const double left = polyline.back().x();
    // right = 57.3 and left = 10.5 give columns 57 down to 10, clamped to the picture.
    const int first = std::min(width - 1, static_cast<int>(std::ceil(right)) - 1);
    const int last = std::max(0, static_cast<int>(std::floor(left)));
    // 1 for rows above the bottom line, the remainder for the row it cuts: bottom = 10.5 gives 0.5
    // for row 10.
    const auto rowHeight = [bottom](int r) { return std::min(r + 1.0, bottom) - r; };

    std::size_t segment = 0; // polyline[segment] to polyline[segment + 1], right to left
    for (int c = first; c >= last; --c) {
        const int was = c + reuse.shift;
        // A reused column comes from column c + shift of the last fill; its edge alphas are
        // appended so that edge indexes _nextEdges.
        if (c >= reuse.first && c <= reuse.last && was >= 0 && was < width) {
            Column& column = _next[static_cast<std::size_t>(c)];
            column = _drawn[static_cast<std::size_t>(was)];
            const auto from = _drawnEdges.begin() + column.edge;
            column.edge = static_cast<int>(_nextEdges.size());
            _nextEdges.insert(_nextEdges.end(), from, from + (column.full - column.from));
            continue;
        }
        // b - a becomes the column's width, below 1 only at the span's ends.
        const double a = std::max<double>(c, left);
        const double b = std::min<double>(c + 1.0, right);
        if (b <= a) {
            continue;
        }
        // Skips segments wholly right of this column; since columns go leftwards, segment only
        // moves forward.
        while (segment + 2 < polyline.size() && polyline[segment + 1].x() >= b) {
            ++segment;
        }
        // The column's stretch of the polyline, split at the points within it.
        _pieces.clear();
        double lo = INFINITY;
        double hi = -INFINITY;
        double to = b;
        // Each piece is a segment's part within [a, b], with its heights at its right (ya) and
        // left (yb) ends; being straight, its ends bound lo and hi.
        for (std::size_t k = segment; k + 1 < polyline.size(); ++k) {
            const QPointF& p = polyline[k];
            const double from = std::max(a, polyline[k + 1].x());
            const Piece piece{to - from, p.y() + (to - p.x()) * _slopes[k],
                              p.y() + (from - p.x()) * _slopes[k]};
            _pieces.push_back(piece);
            lo = std::min({lo, piece.ya, piece.yb});
            hi = std::max({hi, piece.ya, piece.yb});
            if (from <= a) {
                break;
            }
            to = from;
        }
        Column& column = _next[static_cast<std::size_t>(c)];
        column.width = static_cast<float>(b - a);
        // Rows above floor(lo) stay untouched and rows from ceil(hi) down lie wholly under the
        // line, so only rows from to full need edge alphas.
        column.from = std::clamp(static_cast<int>(std::floor(lo)), _top, _rows);
        column.full = std::clamp(static_cast<int>(std::ceil(hi)), column.from, _rows);
        column.edge = static_cast<int>(_nextEdges.size());
        // Indexed by row less the band's top.
        float* const shares = _shares.data();
        std::fill(shares + (column.from - _top), shares + (column.full - _top), 0.0F);
        for (const Piece& piece : _pieces) {
            const double top = std::min(piece.ya, piece.yb);
            const double low = std::max(piece.ya, piece.yb);
            // A flat piece gets inverse 0, so rowShare takes its flat branch.
            const double inverse = low > top ? 1.0 / (low - top) : 0.0;
            const double depth = piece.width * inverse;
            const int crossedFrom = std::clamp(static_cast<int>(std::floor(top)), column.from, column.full);
            const int crossedTo = std::clamp(static_cast<int>(std::ceil(low)), crossedFrom, column.full);
            // A row the line crosses from its top to its bottom is covered in
            // proportion to its depth in the crossing; the rest take the formula.
            for (int r = crossedFrom; r < crossedTo; ++r) {
                // For a row crossed whole, rowShare reduces to (r + 0.5 - top) / (low - top): top
                // 2, low 6, width 1, row 3 gives 1.5 × 0.25 = 0.375.
                const double share = r >= top && r + 1.0 <= low && r + 1.0 <= bottom
                                         ? (r + 0.5 - top) * depth
                                         : piece.width * rowShare(top - r, low - r, inverse, rowHeight(r));
                shares[r - _top] += static_cast<float>(share);
            }
            // Rows below the piece's lowest point are covered across its whole width.
            for (int r = crossedTo; r < column.full; ++r) {
                shares[r - _top] += static_cast<float>(piece.width * rowHeight(r));
            }
        }
        for (int r = column.from; r < column.full; ++r) {
            _nextEdges.push_back(alphaOf(shares[r - _top]));
        }
    }
}

QRect TraceRaster::fill(QImage& picture, const QImage& background, QRgb colour, double top, double bottom,
                        const std::vector<QPointF>& polyline) {
    // Any other pair returns an empty rectangle and changes neither the picture nor the state.
    if (background.size() != picture.size() || background.format() != QImage::Format_RGB32 ||
        picture.format() != QImage::Format_RGB32) {
        return {};
    }
    QRect rewritten;
    const int width = picture.width();
    // top 2.5 and bottom 97.5 give band rows 2 to 97.
    const int rows = std::clamp(static_cast<int>(std::ceil(bottom)), 0, picture.height());
    const int topRow = std::clamp(static_cast<int>(std::floor(top)), 0, rows);
    // Another band, or a picture of another size, starts over.
    if (topRow != _top || rows != _rows || bottom != _bottom ||
        (!_drawn.empty() && _drawn.size() != static_cast<std::size_t>(width))) {
        // Old columns are erased only when their pixel indexes still fit this picture.
        if (_drawn.size() == static_cast<std::size_t>(width) && _rows <= picture.height()) {
            rewritten = erase(picture, background);
        }
        reset();
        _top = topRow;
        _rows = rows;
        _bottom = bottom;
    }
    // After a reset each old column is empty, so the whole trace is drawn; a colour change only
    // rebuilds the tables.
    if (_drawn.empty()) {
        _drawn.assign(static_cast<std::size_t>(width), Column{rows, rows, 0.0F, 0});
        describeBackground(background, colour);
    } else if (colour != _colour) {
        describeBackground(background, colour);
    }
    describe(width, bottom, polyline);

    // Rows wholly above the bottom line, and the part of the last row above it.
    const int whole = std::clamp(static_cast<int>(std::floor(bottom)), topRow, rows);
    // bottom 97.5 gives whole = 97 and lastHeight 0.5, so a full-width column below its full row
    // gets alpha 128 in row 97.
    const double lastHeight = rows > whole ? bottom - whole : 0.0;
    uchar* const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const uchar* const under = background.constBits();
    const qsizetype underStride = background.bytesPerLine();
    int first = width;
    int last = -1;
    int high = rows;
    int low = 0;
    for (std::size_t c = 0; c < _next.size(); ++c) {
        const Column& was = _drawn[c];
        const Column& now = _next[c];
        // Above both fills' first rows both show the background; from both fills'
        // first full rows down both cover alike, when their widths agree.
        const int start = std::min(was.from, now.from);
        const int stop = was.width == now.width ? std::max(was.full, now.full) : rows;
        if (start >= stop) {
            continue;
        }
        first = std::min(first, static_cast<int>(c));
        last = static_cast<int>(c);
        high = std::min(high, start);
        low = std::max(low, stop);
        const int column = static_cast<int>(c);
        const auto pixel = [&](int r) { return reinterpret_cast<QRgb*>(bits + r * stride) + c; };
        const auto over = [&](int r, int alpha) {
            // The row's table serves pixels inside its longest run; others blend their own
            // background pixel.
            const Span& plain = _plain[static_cast<std::size_t>(r - topRow)];
            if (column >= plain.from && column < plain.to) {
                return _blends[plain.blends][static_cast<std::size_t>(alpha)];
            }
            return blend(reinterpret_cast<const QRgb*>(under + r * underStride)[c], colour, alpha);
        };
        const Alpha* const edges = _nextEdges.data() + now.edge;
        int r = start;
        for (const int to = std::min(stop, now.from); r < to; ++r) {
            *pixel(r) = over(r, 0);
        }
        for (const int to = std::min(stop, now.full); r < to; ++r) {
            *pixel(r) = over(r, edges[r - now.from]);
        }
        // A full-width column writes the trace colour itself.
        const int wholeAlpha = alphaOf(now.width);
        for (const int to = std::min(stop, whole); r < to; ++r) {
            *pixel(r) = wholeAlpha == 255 ? colour : over(r, wholeAlpha);
        }
        for (; r < stop; ++r) {
            *pixel(r) = over(r, alphaOf(now.width * lastHeight));
        }
    }
    // The old buffers become the next fill's scratch, which describe reassigns.
    std::swap(_drawn, _next);
    std::swap(_drawnEdges, _nextEdges);
    if (first <= last) {
        rewritten |= QRect(QPoint(first, high), QPoint(last, low - 1));
    }
    return rewritten;
}

} // namespace app
