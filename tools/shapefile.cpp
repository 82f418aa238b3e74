/*
 * Serialises shapes into the byte images of the .shp, .shx and .dbf files in memory, then writes
 * each one to disk. writeShapefile first checks its input and takes the box over every point of
 * every shape. It then builds each record's content once: the main stream gets it behind a
 * big-endian number and length, and the index gets that record's offset and length, both counted
 * in 16-bit words. The headers come last because they hold each file's total length. The dbf rows
 * follow the shapes' order, so record n of all three files describes the same shape.
 */
#include "shapefile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace {

constexpr int32_t fileCode = 9994;
constexpr int32_t version = 1000;
constexpr size_t headerBytes = 100;
constexpr uint8_t dbaseVersion = 3;
constexpr size_t dbfHeaderBytes = 32;
constexpr size_t dbfFieldBytes = 32;
constexpr char dbfHeaderEnd = 0x0d;
constexpr char dbfFileEnd = 0x1a;

// The format mixes byte orders: sizes and record numbers big-endian, everything else little-endian.
void putBig32(std::string& out, int32_t v) {
    // Most significant byte first; the cast to uint32_t makes shifting negative values well
    // defined.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<uint32_t>(v) >> shift) & 0xff);
}

void putLittle(std::string& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// memcpy takes the double's bit pattern without breaking aliasing rules, and it is then written
// low byte first.
void putDouble(std::string& out, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    putLittle(out, bits, 8);
}

struct Box {
    double xmin, ymin, xmax, ymax;
};

// Reads points[0], so points must not be empty; writeShapefile rejects shapes whose first part is
// empty before any box is taken.
Box boxOf(const std::vector<ShapePoint>& points) {
    Box b{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const ShapePoint& p : points) {
        b.xmin = std::min(b.xmin, p.x);
        b.ymin = std::min(b.ymin, p.y);
        b.xmax = std::max(b.xmax, p.x);
        b.ymax = std::max(b.ymax, p.y);
    }
    return b;
}

void putBox(std::string& out, const Box& b) {
    putDouble(out, b.xmin);
    putDouble(out, b.ymin);
    putDouble(out, b.xmax);
    putDouble(out, b.ymax);
}

// The 100-byte header of the main file and the index; lengths count 16-bit words.
std::string fileHeader(size_t bytes, ShapeKind kind, const Box& box) {
    std::string out;
    putBig32(out, fileCode);
    for (int i = 0; i < 5; ++i) putBig32(out, 0);
    // The length includes the 100 header bytes: one record of 56 content bytes plus its 8-byte
    // header gives 164 bytes, written as 82.
    putBig32(out, static_cast<int32_t>(bytes / 2));
    putLittle(out, version, 4);
    putLittle(out, static_cast<uint32_t>(kind), 4);
    putBox(out, box);
    for (int i = 0; i < 4; ++i) putDouble(out, 0);  // z and m ranges
    return out;
}

std::vector<ShapePoint> allPoints(const Shape& shape) {
    std::vector<ShapePoint> all = shape.points;
    for (const std::vector<ShapePoint>& part : shape.moreParts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Box, part count, point count, the parts' starts, the points; with heights, their range and the heights.
std::string recordContent(ShapeKind kind, const Shape& shape) {
    const std::vector<ShapePoint> points = allPoints(shape);
    std::string out;
    putLittle(out, static_cast<uint32_t>(kind), 4);
    putBox(out, boxOf(points));
    // The first part plus one for each hole.
    putLittle(out, 1 + shape.moreParts.size(), 4);
    putLittle(out, points.size(), 4);
    // Starts index into the concatenated point list: a ring of 5 points and one hole of 4 give
    // starts 0 and 5.
    size_t start = 0;
    putLittle(out, start, 4);
    start += shape.points.size();
    for (const std::vector<ShapePoint>& part : shape.moreParts) {
        putLittle(out, start, 4);
        start += part.size();
    }
    for (const ShapePoint& p : points) {
        putDouble(out, p.x);
        putDouble(out, p.y);
    }
    if (kind == ShapeKind::PolygonZ) {
        // Safe to dereference because points is never empty here.
        const auto [low, high] = std::minmax_element(
            points.begin(), points.end(), [](const ShapePoint& a, const ShapePoint& b) { return a.z < b.z; });
        putDouble(out, low->z);
        putDouble(out, high->z);
        for (const ShapePoint& p : points) putDouble(out, p.z);
    }
    return out;
}

std::string dbfTable(const std::vector<Shape>& shapes) {
    const size_t width = shapeNameWidth;
    std::string out;
    out += static_cast<char>(dbaseVersion);
    out += std::string("\x7d\x01\x01", 3);  // last update 2025-01-01
    putLittle(out, shapes.size(), 4);
    // A 32-byte header, one 32-byte field descriptor and the terminator byte give 65.
    putLittle(out, dbfHeaderBytes + dbfFieldBytes + 1, 2);
    // The deletion flag byte plus the field width gives 33 bytes per row.
    putLittle(out, 1 + width, 2);
    out.append(20, '\0');
    std::string field = "NAME";
    field.resize(11, '\0');
    field += 'C';
    field.append(4, '\0');
    field += static_cast<char>(width);
    field += '\0';
    field.append(14, '\0');
    out += field;
    out += dbfHeaderEnd;
    for (const Shape& shape : shapes) {
        // Cut or padded with spaces, so every row has the same fixed width.
        std::string name = shape.name.substr(0, width);
        name.resize(width, ' ');
        out += ' ' + name;  // not deleted
    }
    out += dbfFileEnd;
    return out;
}

bool writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Checked after close, so a failure to open, write or close all show up as false.
    return static_cast<bool>(out);
}

}  // namespace

bool writeShapefile(const std::string& base, ShapeKind kind, const std::vector<Shape>& shapes) {
    // Returns before any file is written; only the first part must hold points, and holes may be
    // empty.
    if (shapes.empty()) return false;
    std::vector<ShapePoint> all;
    for (const Shape& shape : shapes) {
        if (shape.points.empty()) return false;
        const std::vector<ShapePoint> points = allPoints(shape);
        all.insert(all.end(), points.begin(), points.end());
    }
    const Box box = boxOf(all);
    std::string records, index;
    int32_t number = 0;
    for (const Shape& shape : shapes) {
        const std::string content = recordContent(kind, shape);
        // The offset is where this record's header starts in .shp, so it is taken before the
        // record is appended.
        putBig32(index, static_cast<int32_t>((headerBytes + records.size()) / 2));
        putBig32(index, static_cast<int32_t>(content.size() / 2));
        putBig32(records, ++number);
        putBig32(records, static_cast<int32_t>(content.size() / 2));
        records += content;
    }
    // Short-circuits, so if .shp fails, .shx and .dbf are not written.
    return writeBytes(base + ".shp", fileHeader(headerBytes + records.size(), kind, box) + records) &&
           writeBytes(base + ".shx", fileHeader(headerBytes + index.size(), kind, box) + index) &&
           writeBytes(base + ".dbf", dbfTable(shapes));
}
