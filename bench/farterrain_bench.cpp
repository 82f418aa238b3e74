// Far terrain: the terrain blocks of a hilly world of 512 x 512 tiles of 1000 m (a coarse model of 100 m samples
// with relief of about two kilometres and a colour mosaic of fields and forest), seen from low, level views across
// 20 to 50 km in a window of the display (bench/run.sh starts Xvfb when there is none). Each view is drawn as the
// blocks choose their densities and as the full coarse model (every block at every sample: a cull LOD scale near zero
// makes every block ask for it), frame by frame in turn. The goals are what a user wants of the far terrain: a
// picture that differs from the full model's in few pixels, at frames that cost no more processor time than the full
// model's. Beside them: where the changed pixels lie (at the terrain's skyline or below it), the wall times, and the
// vertices the renderer shaded for each (where it keeps such statistics), which no load sways. Each way of drawing
// has blocks of its own, so that none builds geometry while it is timed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <osg/CullStack>
#include <osg/Group>
#include <osg/Shape>
#include <osg/Switch>
#include <osg/Timer>
#include <osgViewer/Viewer>
#include <string>
#include <utility>
#include <vector>

#include "bench/frames.h"
#include "bench/goal.h"
#include "bench/picture.h"
#include "omvilib/world/tileblock.h"
#include "omvilib/world/world.h"
#include "tools/valuenoise.h"

namespace {

constexpr int viewWidth = 800;
constexpr int viewHeight = 600;
constexpr double fieldOfView = 30;  // the viewer's
constexpr double farPlane = 60000;
constexpr int tilesPerSide = 512, tileSize = 1000, spacing = 100;
constexpr int samplesPerSide = tilesPerSide * tileSize / spacing + 1;
// A cull LOD scale that makes every block ask for every sample.
constexpr float fullModelScale = 1e-6f;
constexpr int framesPerView = 15;
// Goals: the share of each view's pixels that differ from the full model's picture, in percent, and our frame's
// processor time over the full model's.
constexpr double pictureGoalPercent = 0.5;
constexpr double fullGoal = 1.0;

float groundHeight(double x, double y) {
    return static_cast<float>(150 + 1400 * valueNoise(x, y, 20000, 11) + 500 * valueNoise(x, y, 6000, 12) +
                              200 * valueNoise(x, y, 2000, 13) + 70 * valueNoise(x, y, 700, 14) +
                              25 * valueNoise(x, y, 250, 15));
}

osg::ref_ptr<osg::HeightField> hillyField() {
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(samplesPerSide, samplesPerSide);
    field->setXInterval(spacing);
    field->setYInterval(spacing);
    for (int c = 0; c < samplesPerSide; ++c)
        for (int r = 0; r < samplesPerSide; ++r) field->setHeight(c, r, groundHeight(c * spacing, r * spacing));
    return field;
}

// Fields and forest in patches of a few hundred metres, darker with height.
osg::ref_ptr<osg::Image> mosaicTexture() {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(samplesPerSide, samplesPerSide, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    for (int r = 0; r < samplesPerSide; ++r)
        for (int c = 0; c < samplesPerSide; ++c) {
            const double x = c * spacing, y = r * spacing;
            const double forest = valueNoise(x, y, 400, 21), shade = 1 - groundHeight(x, y) / 4000;
            unsigned char* p = image->data(c, r);
            p[0] = static_cast<unsigned char>((forest > 0.5 ? 40 : 150) * shade);
            p[1] = static_cast<unsigned char>((forest > 0.5 ? 90 : 170) * shade);
            p[2] = static_cast<unsigned char>((forest > 0.5 ? 40 : 80) * shade);
            p[3] = 255;
        }
    return image;
}

// The blocks within the far plane of the views, as the world lays them out.
osg::ref_ptr<osg::Group> blocksAround(const osg::Vec2d& centre, double reach, const osg::HeightField* field,
                                      const osg::Image* texture, float visibility) {
    const int perBlock = World::tilesPerBlock;
    std::vector<std::pair<int, int>> offsets;
    for (int a = 0; a < perBlock; ++a)
        for (int b = 0; b < perBlock; ++b) offsets.emplace_back(a, b);
    osg::ref_ptr<osg::Group> root = new osg::Group;
    const double side = perBlock * tileSize;
    for (int bu = 0; bu < tilesPerSide / perBlock; ++bu)
        for (int bv = 0; bv < tilesPerSide / perBlock; ++bv) {
            const double dx = std::max({bu * side - centre.x(), centre.x() - (bu + 1) * side, 0.0});
            const double dy = std::max({bv * side - centre.y(), centre.y() - (bv + 1) * side, 0.0});
            if (std::max(dx, dy) > reach) continue;
            root->addChild(new TileBlock(Coords::GaussKr(bu * side, bv * side), tileSize, perBlock, perBlock, offsets,
                                         field, texture, visibility));
        }
    return root;
}

// Blocks whose culls see a LOD scale of their own.
class ScaledBlocks : public osg::Group {
public:
    explicit ScaledBlocks(float scale) : scale(scale) {}
    void traverse(osg::NodeVisitor& nv) override {
        osg::CullStack* cull = nv.asCullStack();
        if (cull == nullptr) {
            osg::Group::traverse(nv);
            return;
        }
        const float before = cull->getLODScale();
        cull->setLODScale(scale);
        osg::Group::traverse(nv);
        cull->setLODScale(before);
    }

private:
    float scale;
};

// A way of drawing: the LOD scale of its blocks' culls, and their visibility range. A block's range is measured with
// its cull's LOD scale, which brings every block of the full model within any range: it has none.
struct Drawing {
    const char* name;
    float scale;
    float visibility;
};

const Drawing drawings[] = {
    {"full coarse model", fullModelScale, 0},
    {"ours", 1.0f, static_cast<float>(farPlane)},
};
enum { FULL, OURS, DRAWINGS };

struct View {
    const char* name;
    osg::Vec3d eye;
    double heading;  // radians from east
};

// Low, level views from the middle of the world: from the valley floor and from the highest ground near it.
std::vector<View> views() {
    const double mid = tilesPerSide * tileSize / 2.0;
    osg::Vec3d top(mid, mid, 0);
    for (double x = mid - 5000; x <= mid + 5000; x += spacing)
        for (double y = mid - 5000; y <= mid + 5000; y += spacing)
            if (groundHeight(x, y) > top.z()) top.set(x, y, groundHeight(x, y));
    const osg::Vec3d low(mid, mid, groundHeight(mid, mid) + 30);
    top.z() += 30;
    return {{"low, east", low, 0},       {"low, north-west", low, 2.4},    {"low, south", low, -1.6},
            {"summit, west", top, M_PI}, {"summit, north", top, M_PI / 2}, {"summit, south-east", top, -0.7}};
}

// Pixels of the changed ones within two rows of the terrain's skyline of the full model's picture (sky: the clear
// colour).
double atSkyline(const osg::Image* full, const osg::Image* ours, const osg::Vec4& sky) {
    const auto isSky = [&](const unsigned char* p) {
        return std::abs(p[0] - sky.r() * 255) < 3 && std::abs(p[1] - sky.g() * 255) < 3 &&
               std::abs(p[2] - sky.b() * 255) < 3;
    };
    size_t changed = 0, skyline = 0;
    for (int x = 0; x < full->s(); ++x) {
        int top = -1;
        for (int y = full->t() - 1; y >= 0 && top < 0; --y)
            if (!isSky(full->data(x, y))) top = y;
        for (int y = 0; y < full->t(); ++y) {
            if (!pixelChanged(full, ours, x, y)) continue;
            ++changed;
            skyline += std::abs(y - top) <= 2;
        }
    }
    return changed == 0 ? 0 : static_cast<double>(skyline) / changed;
}

// The vertices the renderer shaded in a frame (its pipeline statistics), a figure that the machine's load leaves
// alone; the camera's draw callbacks bracket the frame's drawing with the query.
class ShadedVertices : public osg::Referenced {
public:
    static constexpr GLenum query = 0x82F0;  // GL_VERTEX_SHADER_INVOCATIONS_ARB
    void attach(osg::Camera* camera) {
        camera->setInitialDrawCallback(new Bracket(this, true));
        camera->setFinalDrawCallback(new Bracket(this, false));
    }
    // The last frame's count; 0 where the renderer has no such statistics.
    GLuint last() const { return count; }

private:
    struct Bracket : osg::Camera::DrawCallback {
        Bracket(ShadedVertices* owner, bool begin) : owner(owner), begin(begin) {}
        void operator()(osg::RenderInfo& info) const override { owner->bracket(info, begin); }
        ShadedVertices* owner;
        bool begin;
    };
    void bracket(osg::RenderInfo& info, bool begin) {
        const unsigned context = info.getContextID();
        if (!osg::isGLExtensionSupported(context, "GL_ARB_pipeline_statistics_query")) return;
        osg::GLExtensions* gl = info.getState()->get<osg::GLExtensions>();
        if (id == 0) gl->glGenQueries(1, &id);
        if (begin) {
            gl->glBeginQuery(query, id);
            return;
        }
        gl->glEndQuery(query);
        gl->glGetQueryObjectuiv(id, GL_QUERY_RESULT, &count);
    }
    GLuint id = 0, count = 0;
};

}  // namespace

int main() {
    const osg::Timer_t start = osg::Timer::instance()->tick();
    osg::ref_ptr<osg::HeightField> field = hillyField();
    osg::ref_ptr<osg::Image> texture = mosaicTexture();
    const double mid = tilesPerSide * tileSize / 2.0;
    osg::ref_ptr<osg::Switch> root = new osg::Switch;
    for (const Drawing& drawing : drawings) {
        osg::ref_ptr<osg::Group> blocks =
            blocksAround(osg::Vec2d(mid, mid), farPlane + 5000, field.get(), texture.get(), drawing.visibility);
        osg::ref_ptr<ScaledBlocks> scaled = new ScaledBlocks(drawing.scale);
        for (unsigned i = 0; i < blocks->getNumChildren(); ++i) scaled->addChild(blocks->getChild(i));
        root->addChild(scaled.get(), false);
    }
    std::printf("%d x %d tiles over %d x %d samples of %d m; %u blocks within %.0f km of the views, made in %.1f s\n",
                tilesPerSide, tilesPerSide, samplesPerSide, samplesPerSide, spacing,
                root->getChild(0)->asGroup()->getNumChildren(), farPlane / 1000,
                osg::Timer::instance()->delta_s(start, osg::Timer::instance()->tick()));

    osg::ref_ptr<osg::GraphicsContext> gc = makeWindowContext(viewWidth, viewHeight);
    if (!gc.valid()) {
        std::fprintf(stderr, "farterrain_bench: no graphics context (is DISPLAY set?)\n");
        return 1;
    }
    osg::ref_ptr<osgViewer::Viewer> viewer = new osgViewer::Viewer;
    viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
    osg::Camera* camera = viewer->getCamera();
    camera->setGraphicsContext(gc.get());
    camera->setViewport(0, 0, viewWidth, viewHeight);
    camera->setComputeNearFarMode(osg::CullSettings::DO_NOT_COMPUTE_NEAR_FAR);
    camera->setProjectionMatrixAsPerspective(fieldOfView, static_cast<double>(viewWidth) / viewHeight, 10, farPlane);
    const osg::Vec4 sky(0.5f, 0.7f, 1.0f, 1.0f);
    camera->setClearColor(sky);
    viewer->setSceneData(root.get());
    osg::ref_ptr<ShadedVertices> shaded = new ShadedVertices;
    shaded->attach(camera);
    viewer->realize();
    const auto drawOnly = [&](int drawing) {
        root->setSingleChildOn(drawing);
        return measureFrame([&] { viewer->frame(); });
    };

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf(
        "views of %d x %d pixels, %.0f degrees high (load average %.1f %.1f %.1f); pixels that differ from the full "
        "coarse model's picture, and median frames (wall / processor time):\n",
        viewWidth, viewHeight, fieldOfView, load[0], load[1], load[2]);
    FrameTimes frames[DRAWINGS];
    double shadedVertices[DRAWINGS] = {0, 0};
    double worst = 0;
    for (const View& view : views()) {
        const osg::Vec3d ahead(std::cos(view.heading), std::sin(view.heading), 0);
        camera->setViewMatrixAsLookAt(view.eye, view.eye + ahead * 1000, osg::Vec3d(0, 0, 1));
        FrameTimes viewFrames[DRAWINGS];
        // Interleaved, so that the machine's load falls on both alike; the first frame of each builds geometry.
        for (int i = 0; i <= framesPerView; ++i)
            for (int d = 0; d < DRAWINGS; ++d) {
                const FrameCost cost = drawOnly(d);
                if (i > 0) viewFrames[d].add(cost);
            }
        osg::ref_ptr<osg::Image> pictures[DRAWINGS];
        GLuint vertices[DRAWINGS];
        for (int d = 0; d < DRAWINGS; ++d) {
            drawOnly(d);
            vertices[d] = shaded->last();
            shadedVertices[d] += vertices[d];
            pictures[d] = readBack(gc.get(), viewWidth, viewHeight);
        }
        const double changed = changedPixels(pictures[FULL].get(), pictures[OURS].get());
        worst = std::max(worst, changed);
        std::printf("  %-20s from %.0f m: %.3f %% (%.0f %% at the skyline);", view.name, view.eye.z(), changed * 100,
                    atSkyline(pictures[FULL].get(), pictures[OURS].get(), sky) * 100);
        for (int d = 0; d < DRAWINGS; ++d) {
            std::printf(" %s %.1f / %.1f ms%s", drawings[d].name, percentile(viewFrames[d].wall, 0.5) * 1e3,
                        percentile(viewFrames[d].processor, 0.5) * 1e3, d + 1 < DRAWINGS ? "," : "");
            frames[d].append(viewFrames[d]);
        }
        std::printf("; vertices shaded: %u, %u\n", vertices[FULL], vertices[OURS]);
    }
    goalAtMost("pixels that differ from the full coarse model's picture, worst view", worst * 100, pictureGoalPercent,
               "%");
    for (const auto& [what, p] : {std::pair<const char*, double>{"median", 0.5}, {"p99", 0.99}}) {
        const double processor = percentile(frames[OURS].processor, p) / percentile(frames[FULL].processor, p);
        goalAtMost(std::string("frame, ours over the full coarse model, processor time, ") + what, processor, fullGoal);
        std::printf("frame, ours over the full coarse model, wall time, %s: %.3f\n", what,
                    percentile(frames[OURS].wall, p) / percentile(frames[FULL].wall, p));
    }
    if (shadedVertices[FULL] > 0)
        std::printf("vertices shaded in all views, ours over the full coarse model: %.3f\n",
                    shadedVertices[OURS] / shadedVertices[FULL]);
    return 0;
}
