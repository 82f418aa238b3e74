#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "omvilib/world/world.h"
#include "omviviewer/hud.h"

// Statuses posted from other threads while the main thread shows them: the last one posted is shown in the end.
TEST(HUDStress, StatusPostedFromThreadsWhileFramesRun) {
    osg::ref_ptr<World> world = new World("stress", 1000, nullptr);
    osg::ref_ptr<HUD> hud = new HUD(new osg::Viewport(0, 0, 800, 600), world.get(), nullptr, nullptr);
    constexpr int posts = 2000;
    std::vector<std::thread> posters;
    for (int t = 0; t < 2; ++t)
        posters.emplace_back([&hud, t] {
            for (int k = 0; k < posts; ++k) hud->setStatus("thread " + std::to_string(t), 1 + k % 5);
        });
    for (int frame = 0; frame < posts; ++frame) hud->updateStatusAt(frame);
    for (std::thread& p : posters) p.join();
    hud->setStatus("last", 3);
    hud->updateStatusAt(posts);
    EXPECT_TRUE(hud->isStatusVisible());
    EXPECT_EQ(hud->getStatusText()->getText().createUTF8EncodedString(), "last");
    hud->updateStatusAt(posts + 3001);
    EXPECT_FALSE(hud->isStatusVisible());
}
