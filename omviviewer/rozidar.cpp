/*
 * Starts the viewer from the command line. parseCommandLine fills ViewerOptions, which go into the
 * OmviConfig singleton. rozidarMain opens the storage, resolves the start point and start track,
 * then builds the StartupThread and hands both to the UI, whose run drives the event loop. On its
 * own thread, StartupThread builds the world, fog, sun, sky and HUD from the coarse model, fits
 * the start track to that model, and passes the scene to the UI through setScene. TimedUpdater and
 * its sun and sky subclasses recompute lighting and sky colour from start time plus simulation
 * time, at most once per period.
 */
#include "omviviewer/rozidar.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <new>
#include <osg/ApplicationUsage>
#include <osg/ArgumentParser>
#include <osg/Viewport>
#include <osgDB/FileNameUtils>
#include <stdexcept>

#include "loaders/zdl/zdlloader.h"
#include "omvilib/base/coords.h"
#include "omvilib/base/gpstrack.h"
#include "omvilib/base/omviconfig.h"
#include "omvilib/base/pathcheck.h"
#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"
#include "omvilib/scene/sun.h"
#include "omvilib/storage/resourcebag.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/dataloader.h"
#include "omvilib/world/layerbuilder.h"
#include "omvilib/world/world.h"
#include "omviviewer/hud.h"
#include "omviviewer/omviui.h"
#include "omviviewer/skydome.h"
#include "proj4/cs2cs.h"

namespace {

constexpr float defaultRotationSpeed = 0.31415927f;  // pi/10
constexpr float defaultTranslationSpeed = 10;
constexpr float defaultFarPlane = 50000;
constexpr unsigned usageWidth = 80;

// Default start in Gauss-Krueger coordinates, used when no start is given and when the start track
// lies wholly outside the world.
constexpr double defaultStartX = 519870;
constexpr double defaultStartY = 80660;
constexpr int quadSize = 1000;
// createFog makes fog only for sizes above this value.
constexpr float minFogSize = 1.0f;
constexpr float fogDensity = 0.3f;
// Sun and sky are recomputed at most once per 20000 ms.
constexpr int sunAndSkyPeriodMs = 20000;
constexpr float skyTurbidity = 2;
// Initial HUD viewport; the viewer's resize later sets the real one.
constexpr int hudInitialWidth = 800;
constexpr int hudInitialHeight = 600;

// Whether the storage is a folder that lacks the file of its world's folder.
bool isMissingLocalFile(WorldStorage* storage, const std::string& worldFile) {
    // Only a local storage has a folder to check; for any other storage this returns false, and
    // the message then says "cannot be read".
    auto* local = dynamic_cast<LocalStorage*>(storage);
    if (!local) return false;
    const std::string folder = osgDB::getFilePath(local->getCoarseHeightsPath());
    return !xpIsFile(folder + local->slash() + worldFile);
}

void describeUsage(osg::ApplicationUsage& usage) {
    usage.setApplicationName("omvi-viewer");
    usage.setDescription("An interactive OMVI visualization client.");
    usage.setCommandLineUsage(
        "omvi-viewer [-h | --help] [--storage <storage-url>] [--start-track <filename>] [--fps <fps>] "
        "[--view-size <width> <height>][--rotation-speed <speed>] [--translation-speed <speed>]"
        "[--far-plane <dist>] [--fog-size <dist>]"
        " [--start-gkr <x> <y> | --start-wgs84 <latitude> <longitude>] [--start-altitude <z>]");
    usage.addCommandLineOption("-h or --help", "Displays this message.", "");
    usage.addCommandLineOption("--storage <storage-url>", "Set storage URL.", OMVI_DEFAULT_STORAGE_URL);
    usage.addCommandLineOption("--start-date <YYYYMMDD-hhmm>",
                               "Starting time of visualisation (for sun and sky purposes).", "");
    usage.addCommandLineOption("--start-track <filename>",
                               "Follow track in GPX file <filename> after starting (overrides --start-*).", "");
    usage.addCommandLineOption("--fps <fps>", "Maximum number of frames per second.", "30");
    usage.addCommandLineOption("--view-size <width> <height>", "Size of viewport.", "800 600");
    usage.addCommandLineOption("--rotation-speed <speed>", "Rotation speed in radians per second.", "0.314");
    usage.addCommandLineOption("--translation-speed <speed>", "Translation speed in metres per second.", "10");
    usage.addCommandLineOption("--far-plane <dist>", "Distance of far plane (determines visibility range) in metres.",
                               "50000");
    usage.addCommandLineOption("--fog-size <dist>", "Distance of fog layer start from far plane in metres.", "0");
    usage.addCommandLineOption("--layers <layer1,layer2...>", "Set of layers to show.", "");
    usage.addCommandLineOption("--detail-level-set <n>", "Default detail level set to use.", "");
    usage.addCommandLineOption("--start-gkr <x> <y>", "Set startup location in Gauss-Krueger coordinates.", "");
    usage.addCommandLineOption("--start-wgs84 <latitude> <longitude>", "Set startup location in WGS-84 coordinates.",
                               "");
    usage.addCommandLineOption("--start-altitude <z>", "Set startup altitude in metres.", "");
    usage.addCommandLineOption("--flood-path <path>", "Path where flood surfaces are stored.", "");
}

}  // namespace

const char* const worldName = "a-brave-new-world";
const char* const windowTitle = "3D Viewer 0.0.1";

time_t parseStartDate(const std::string& text, time_t now) {
    int year, month, day, hour, minute;
    // The literal '-' must match, or fewer than five fields are read; text after the minutes is
    // ignored.
    if (std::sscanf(text.c_str(), "%04d%02d%02d-%02d%02d", &year, &month, &day, &hour, &minute) != 5) {
        logMessage(LOG_WARNING, "Wrong date string: using current time as start date.");
        return now;
    }
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = 0;
    // -1 lets mktime decide whether daylight saving applies. mktime also normalises out-of-range
    // fields, so month 13 rolls into the next year.
    local.tm_isdst = -1;
    const time_t t = mktime(&local);
    // mktime reports an unrepresentable time as -1, and then the current time is used.
    return t == static_cast<time_t>(-1) ? now : t;
}

// Returns exitAfterHelp or exitWrongCommandLine when the process should end with that status, and
// -1 to go on; rozidarMain continues only on a negative value.
int parseCommandLine(int argc, char** argv, ViewerOptions& options) {
    osg::ref_ptr<osg::ApplicationUsage> usage = new osg::ApplicationUsage;
    describeUsage(*usage);
    osg::ArgumentParser arguments(&argc, argv);
    arguments.setApplicationUsage(usage.get());

    // Help is checked before any default is set, so options stay untouched in that case.
    if (arguments.read("-h") || arguments.read("--help")) {
        usage->write(std::cout, osg::ApplicationUsage::COMMAND_LINE_OPTION, usageWidth, false);
        std::cout.flush();
        return exitAfterHelp;
    }

    // Defaults come before the reads so that given options override them; the fields not set here
    // keep ViewerOptions' own initial values.
    options.storageUrl = OMVI_DEFAULT_STORAGE_URL;
    options.rotationSpeed = defaultRotationSpeed;
    options.translationSpeed = defaultTranslationSpeed;
    options.farPlane = defaultFarPlane;
    options.fogSize = 0;
    options.floodPath = ".";
    // NaN marks "no altitude given" and travels into the start point's z.
    options.startAltitude = std::numeric_limits<float>::quiet_NaN();

    // Each read consumes one occurrence, so the last one wins and none is left to be reported as
    // unrecognized.
    while (arguments.read("--storage", options.storageUrl)) {
    }
    while (arguments.read("--start-track", options.startTrackFile)) {
    }
    while (arguments.read("--fps", options.fps)) {
    }
    while (arguments.read("--view-size", options.viewWidth, options.viewHeight)) {
    }
    while (arguments.read("--rotation-speed", options.rotationSpeed)) {
    }
    while (arguments.read("--translation-speed", options.translationSpeed)) {
    }
    while (arguments.read("--far-plane", options.farPlane)) {
    }
    while (arguments.read("--fog-size", options.fogSize)) {
    }
    while (arguments.read("--flood-path", options.floodPath)) {
    }

    // Set first so that it serves as the fallback for an unparsable --start-date.
    options.startTime = time(nullptr);
    std::string startDate;
    while (arguments.read("--start-date", startDate)) {
    }
    if (!startDate.empty()) options.startTime = parseStartDate(startDate, options.startTime);

    while (arguments.read("--layers", options.layers)) {
    }
    while (arguments.read("--detail-level-set", options.detailLevelSet)) {
    }
    while (arguments.read("--start-gkr", options.startGkrX, options.startGkrY)) options.hasStartGkr = true;
    while (arguments.read("--start-wgs84", options.startLatitude, options.startLongitude)) {
        options.hasStartWgs84 = true;
    }
    // Needed because the NaN default fails isfinite just as an overflowing value would; only an
    // explicit value is checked.
    bool altitudeGiven = false;
    while (arguments.read("--start-altitude", options.startAltitude)) altitudeGiven = true;

    if (options.hasStartGkr && options.hasStartWgs84) {
        arguments.reportError("You may only set starting location in Gauss-Krueger or WGS-84 coordinates, not both!",
                              osg::ArgumentParser::CRITICAL);
    }
    // A window without a 3D view, or a start far from any world, is never what was meant.
    const std::string viewSize = std::to_string(options.viewWidth) + " x " + std::to_string(options.viewHeight);
    // For example, 0 x 600 is rejected, as is any side larger than maxViewSize.
    if (options.viewWidth <= 0 || options.viewHeight <= 0) {
        arguments.reportError("The view size must be positive: " + viewSize, osg::ArgumentParser::CRITICAL);
    } else if (options.viewWidth > maxViewSize || options.viewHeight > maxViewSize) {
        arguments.reportError("The view size must be at most " + std::to_string(maxViewSize) + " x " +
                                  std::to_string(maxViewSize) + ": " + viewSize,
                              osg::ArgumentParser::CRITICAL);
    }
    // A number beyond the float range reads as infinite and would leave the camera nowhere.
    if (options.hasStartGkr && (!std::isfinite(options.startGkrX) || !std::isfinite(options.startGkrY))) {
        arguments.reportError("The Gauss-Krueger start location lies beyond the range of coordinates.",
                              osg::ArgumentParser::CRITICAL);
    }
    if (altitudeGiven && !std::isfinite(options.startAltitude)) {
        arguments.reportError("The start altitude lies beyond the range of altitudes.", osg::ArgumentParser::CRITICAL);
    }
    double gkrX, gkrY;
    // The conversion is done here only to validate the point; resolveStartPoint converts again.
    // Short-circuiting keeps gkrX and gkrY from being read when the conversion fails.
    if (options.hasStartWgs84 &&
        (!Cs2cs::wgs84ToGaussKrSlo(options.startLongitude, options.startLatitude, gkrX, gkrY) || !std::isfinite(gkrX) ||
         !std::isfinite(gkrY))) {
        arguments.reportError("The WGS-84 start location lies outside the Gauss-Krueger projection.",
                              osg::ArgumentParser::CRITICAL);
    }
    // errors(BENIGN) also counts the CRITICAL errors above, so any error, unrecognized options
    // included, ends with exitWrongCommandLine.
    arguments.reportRemainingOptionsAsUnrecognized(osg::ArgumentParser::BENIGN);
    if (arguments.errors(osg::ArgumentParser::BENIGN)) {
        arguments.writeErrorMessages(std::cout, osg::ArgumentParser::BENIGN);
        std::cout.flush();
        return exitWrongCommandLine;
    }

    // Index 0 is the program name; rozidarMain puts argv[0] back in front of these.
    for (int i = 1; i < arguments.argc(); ++i) options.remainingArgs.push_back(arguments[i]);
    return -1;
}

// Splits on commas and skips empty items. For "a,,b,": the items are "a", "", "b" and, with start
// at 5 equal to the size, a final "". Only a and b are added. The condition start <= size makes
// sure the last item is read.
void addLayersFromList(const std::string& list) {
    OmviConfig* config = OmviConfig::getInstance();
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        if (!item.empty()) {
            logMessage(LOG_INFO, "Adding layer: %s", item.c_str());
            config->addLayer(item);
        }
        start = comma + 1;
    }
}

void applyOptionsToConfig(const ViewerOptions& options) {
    OmviConfig* config = OmviConfig::getInstance();
    config->setRotationSpeed(options.rotationSpeed);
    config->setStartTime(options.startTime);
    config->setTranslationSpeed(options.translationSpeed);
    config->setFarPlane(options.farPlane);
    config->setFogSize(options.fogSize);
    // The config takes the detail level set as a float.
    config->setDefaultDetailLevelSet(static_cast<float>(options.detailLevelSet));
    config->setFloodPath(options.floodPath);
    addLayersFromList(options.layers);
}

void printConfigurationReport() {
    OmviConfig* config = OmviConfig::getInstance();
    std::cout << "OMVI Viewer configuration:" << std::endl;
    std::cout << "  Quad loader loads "
              << (config->useCompiledQuads() ? "precompiled quad geodes." : "quad height maps and textures.")
              << std::endl;
    std::cout << "  Default detail level set: " << config->getDefaultDetailLevelSet() << std::endl;
    std::cout << "  Available layers: " << std::endl;
    for (const auto& name : config->getAvailableLayers()) std::cout << "    - " << name << std::endl;
    std::cout << "  Visible layers: " << std::endl;
    for (const auto& name : config->getVisibleLayers()) std::cout << "    - " << name << std::endl;
}

osg::Vec3d resolveStartPoint(const ViewerOptions& options) {
    // z is NaN unless --start-altitude was given; parseCommandLine has ruled out having both start
    // kinds.
    osg::Vec3d start(defaultStartX, defaultStartY, options.startAltitude);
    if (options.hasStartGkr) {
        start.x() = options.startGkrX;
        start.y() = options.startGkrY;
    } else if (options.hasStartWgs84) {
        const Coords::GaussKr g = Coords::WGS84(options.startLongitude, options.startLatitude).toGaussKr();
        start.x() = g.x;
        start.y() = g.y;
    }
    return start;
}

// Always returns a track with at least one point, and always clears problem first. On a readable
// GPX, start becomes the first point with finite x and y, altitude included; skipped points are
// still reported as a problem. An unreadable file, or one without a finite point, falls back to a
// single point at the start passed in.
osg::ref_ptr<GpsTrack> buildStartTrack(const std::string& gpxFile, osg::Vec3d& start, std::string& problem) {
    problem.clear();
    osg::ref_ptr<GpsTrack> track = new GpsTrack;
    if (!gpxFile.empty()) {
        const std::string named = "The start track " + osgDB::getSimpleFileName(gpxFile);
        if (!track->parseGpx(gpxFile)) {
            logMessage(LOG_ERROR, "Invalid GPS track!");
            problem = named + " cannot be read: it is not a GPX file";
            track->clear();
        } else {
            if (const size_t skipped = track->getSkippedPoints())
                problem = named + ": points outside the projection skipped: " + std::to_string(skipped);
            for (const osg::Vec3f& p : *track)
                if (std::isfinite(p.x()) && std::isfinite(p.y())) {
                    start = osg::Vec3d(p);
                    return track;
                }
            // A skipped-points message already explains an empty result, so it is kept.
            if (problem.empty()) problem = named + " has no point with a position";
            track->clear();
        }
    }
    track->addPoint(osg::Vec3f(start));
    return track;
}

// The world's extent is the coarse height field's origin plus (count-1) intervals; origin x 500000
// with 201 columns at 100 gives east 520000. If any point lies inside, nothing changes. Otherwise
// start becomes the default point with NaN altitude, the track is reduced to that point, and the
// message is both logged and returned.
std::string keepStartTrackInWorld(GpsTrack& track, const std::string& gpxFile, const osg::HeightField& coarse,
                                  osg::Vec3f& start) {
    if (gpxFile.empty()) return "";
    const osg::Vec3& o = coarse.getOrigin();
    const float east = o.x() + (coarse.getNumColumns() - 1) * coarse.getXInterval();
    const float north = o.y() + (coarse.getNumRows() - 1) * coarse.getYInterval();
    for (const osg::Vec3f& p : track)
        if (p.x() >= o.x() && p.x() <= east && p.y() >= o.y() && p.y() <= north) return "";
    const char* const outside = " has no point in the world; starting at the default point";
    logMessage(LOG_WARNING, "The start track %s%s", gpxFile.c_str(), outside);
    start = osg::Vec3f(defaultStartX, defaultStartY, NAN);
    track.clear();
    track.addPoint(start);
    return "The start track " + osgDB::getSimpleFileName(gpxFile) + outside;
}

osg::ref_ptr<osg::Fog> createFog(float fogSize, float farPlane) {
    // The negated test also rejects NaN sizes.
    if (!(fogSize > minFogSize)) return nullptr;
    osg::ref_ptr<osg::Fog> fog = new osg::Fog;
    fog->setMode(osg::Fog::LINEAR);
    fog->setDensity(fogDensity);
    fog->setColor(osg::Vec4(0.8f, 0.8f, 0.8f, 1.0f));
    // Linear fog from farPlane minus fogSize to farPlane: far plane 50000 with size 5000 gives
    // 45000 to 50000.
    fog->setStart(farPlane - fogSize);
    fog->setEnd(farPlane);
    return fog;
}

StartupThread::StartupThread(const std::string& worldName, const osg::Vec3& base, WorldStorage* storage, OmviUI* ui,
                             const std::string& storageUrl, const std::string& startTrackFile)
    : worldName(worldName),
      base(base),
      storage(storage),
      ui(ui),
      storageUrl(storageUrl),
      startTrackFile(startTrackFile) {}

StartupThread::~StartupThread() = default;

void StartupThread::run() {
    // Without its scene the window would wait for ever: a failed allocation ends the viewer with its FATAL line.
    try {
        buildScene();
    } catch (const std::bad_alloc&) {
        logMessage(LOG_FATAL, "The scene of the storage %s cannot be built: out of memory", storageUrl.c_str());
    } catch (const std::exception& e) {
        logMessage(LOG_FATAL, "The scene of the storage %s cannot be built: %s", storageUrl.c_str(),
                   printableName(e.what()).c_str());
    }
}

void StartupThread::buildScene() {
    // The root carries the environment (sun and sky) and the world carries the terrain; setupUI
    // installs them as environment and scene data.
    osg::ref_ptr<osg::Group> root = new osg::Group;
    osg::StateSet* rootState = root->getOrCreateStateSet();
    rootState->setMode(GL_LIGHTING, osg::StateAttribute::ON);
    rootState->setMode(GL_LIGHT0, osg::StateAttribute::ON);
    rootState->setMode(GL_NORMALIZE, osg::StateAttribute::ON);

    // These are members, so they live as long as the thread object, which is never destroyed.
    dataLoader = std::make_unique<SerDataLoader>(storage);
    dataLoader->start();
    osg::ref_ptr<World> world = new World(worldName, quadSize, dataLoader.get());
    resourceBag = std::make_unique<ResourceBag>(ResourceBag::boundFromEnvironment());
    layerBuilder = std::make_unique<LayerBuilder>(world.get(), resourceBag.get(), storage);
    zdlLoader = std::make_unique<ZDLLoader>();
    layerBuilder->registerLoader(zdlLoader.get());

    osg::ref_ptr<osg::HeightField> coarseHeights = storage->getCoarseHeights();
    osg::ref_ptr<osg::Image> coarseTexture = storage->getCoarseTexture();
    // The world is laid out from the coarse model; without it there is nothing to show.
    if (!coarseHeights.valid() || !coarseTexture.valid()) {
        const bool missingFolder =
            dynamic_cast<LocalStorage*>(storage) != nullptr && !xpIsDirectory(storage->getBasePath());
        if (missingFolder) logMessage(LOG_FATAL, "The storage %s cannot be opened", storageUrl.c_str());
        // Names the texture file when the heights loaded and the heights file otherwise, including
        // when both are missing.
        const char* file = coarseHeights.valid() ? WorldStorage::coarseTextureFile : WorldStorage::coarseHeightsFile;
        logMessage(LOG_FATAL, "The storage %s has no coarse model of the world %s: worlds/%s/%s %s", storageUrl.c_str(),
                   worldName.c_str(), worldName.c_str(), file,
                   isMissingLocalFile(storage, file) ? "is missing" : "cannot be read");
    }
    // Fitting the track may move base, so this must come before world setup and before the sun and
    // sky, which all take base.
    if (GpsTrack* track = OmviConfig::getInstance()->getStartTrack())
        ui->addStartProblem(keepStartTrackInWorld(*track, startTrackFile, *coarseHeights, base));
    // The world has logged why it cannot lay out this model.
    if (!world->setup(base, layerBuilder.get(), coarseHeights.get(), coarseTexture.get()))
        logMessage(LOG_FATAL, "The storage %s has no usable coarse model of the world %s", storageUrl.c_str(),
                   worldName.c_str());

    OmviConfig* config = world->getConfiguration();
    osg::ref_ptr<osg::Fog> fog = createFog(config->getFogSize(), config->getFarPlane());
    if (fog.valid()) {
        world->getOrCreateStateSet()->setAttributeAndModes(fog.get(), osg::StateAttribute::ON);
        world->getOrCreateStateSet()->setMode(GL_FOG, osg::StateAttribute::ON);
    }

    WorldUpdateCallback* callback = world->getUpdateCallback();
    // The sun node joins the environment, while its light source goes under the world so that it
    // lights the terrain.
    osg::ref_ptr<Sun> sun = new Sun(config->getStartTime(), osg::Vec3(base.x(), base.y(), 0));
    sunUpdater = std::make_unique<SunUpdater>(sun.get(), sunAndSkyPeriodMs);
    callback->addUpdateHandler(sunUpdater.get());
    root->addChild(sun.get());
    world->addChild(sun->getLightSource());

    osg::ref_ptr<SkyDome> sky = new SkyDome(osg::Vec3(base.x(), base.y(), 0), config->getFarPlane(), storage,
                                            world.get(), skyTurbidity, config->getStartTime());
    root->addChild(sky.get());
    skyUpdater = std::make_unique<SkyUpdater>(sky.get(), sunAndSkyPeriodMs);
    callback->addUpdateHandler(skyUpdater.get());

    srand(static_cast<unsigned>(time(nullptr)));
    // The HUD shares the resource bag and storage with the layer builder.
    osg::ref_ptr<HUD> hud =
        new HUD(new osg::Viewport(0, 0, hudInitialWidth, hudInitialHeight), world.get(), resourceBag.get(), storage);

    // setScene blocks until the UI is initialised, then asks the GUI thread to build the viewer.
    ui->setScene(root.get(), world.get(), hud.get());
    ui->postStartedUp();
}

int rozidarMain(int argc, char** argv) {
    ViewerOptions options;
    const int status = parseCommandLine(argc, argv, options);
    // Help and command-line errors end here with their status.
    if (status >= 0) return status;

    // Windows: the whole viewer, its loader thread included, yields to the user's other programs.
    xpSetBelowNormalPriority();
    applyOptionsToConfig(options);
    printConfigurationReport();

    // The storage and the start-up thread live until the process ends: the loader's worker and the start-up
    // thread use them, nothing stops or joins those threads, and a FATAL entry may end the process from the
    // start-up thread itself, so nothing may destroy them at exit.
    WorldStorage* storage = WorldStorage::createFromURL(worldName, options.storageUrl);
    if (!storage) logMessage(LOG_FATAL, "No storage can be opened at %s", options.storageUrl.c_str());
    storage->ref();
    // A start track, when one is readable, replaces this point.
    osg::Vec3d start = resolveStartPoint(options);
    std::string trackProblem;
    osg::ref_ptr<GpsTrack> track = buildStartTrack(options.startTrackFile, start, trackProblem);
    // The configuration keeps the track; the start-up thread later fits it to the world and
    // setupUI flies it.
    OmviConfig::getInstance()->setStartTrack(track.get());

    OmviUI* ui = OmviUIFactory::getInstance();
    ui->addStartProblem(trackProblem);
    auto* startupThread =
        new StartupThread(worldName, osg::Vec3(start), storage, ui, options.storageUrl, options.startTrackFile);
    // A null-terminated argv for the toolkit: argv[0] plus the unparsed arguments, with a count
    // that leaves out the null. The pointers refer into options, which lives until run returns.
    std::vector<char*> remaining;
    remaining.push_back(argv[0]);
    for (const auto& arg : options.remainingArgs) remaining.push_back(const_cast<char*>(arg.c_str()));
    remaining.push_back(nullptr);
    ui->setup(static_cast<int>(remaining.size()) - 1, remaining.data(), options.viewWidth, options.viewHeight,
              options.fps, 0, windowTitle, "", startupThread);
    return ui->run();
}

// The first update comes only after a full period from construction.
TimedUpdater::TimedUpdater(int period) : period(period) { last = timer.tick(); }

void TimedUpdater::handle(World* world, const osg::FrameStamp* frameStamp) {
    handleAt(world, frameStamp, timer.tick());
}

void TimedUpdater::handleAt(World* world, const osg::FrameStamp* frameStamp, osg::Timer_t now) {
    // While updates are off, last is not advanced, so turning them back on updates at once if the
    // period has passed.
    if (!world->getDoAutomaticUpdates()) return;
    if (timer.delta_m(last, now) > period) {
        // Simulation time counts from the viewer's start tick, so a start time T and 90.7 s of
        // simulation give T+90, truncated to whole seconds.
        const double seconds =
            static_cast<double>(OmviConfig::getInstance()->getStartTime()) + frameStamp->getSimulationTime();
        update(static_cast<time_t>(seconds));
        // The viewer draws only when something changed, and a new sun or sky is not a camera move.
        RedrawRequest::post();
        last = now;
    }
}

SunUpdater::SunUpdater(Sun* sun, int period) : TimedUpdater(period), sun(sun) {}

void SunUpdater::update(time_t when) {
    // The brightness is set after the position, which comes first.
    sun->setSunPosition(when);
    sun->setLightBrightness();
}

SkyUpdater::SkyUpdater(SkyDome* skyDome, int period) : TimedUpdater(period), skyDome(skyDome) {}

void SkyUpdater::update(time_t when) { skyDome->setSkyColour(when); }
