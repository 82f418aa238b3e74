// The viewer reads a helper's model with the images the helper sent beside it, and takes no image whose pixels the
// model's bytes hold themselves: such bytes may declare more pixels than they hold.
#include "omvilib/decoding/helpermodel.h"

#include <gtest/gtest.h>

#include <osgDB/Registry>
#include <sstream>

#include "omvilib/decoding/decodepool.h"
#include "omvilib/decoding/modelcheck.h"
#include "omvilib/decoding/readerallowlist.h"
#include "support/decoder_inputs.h"
#include "support/hostile_model.h"
#include "support/process.h"
#include "support/tempdir.h"

TEST(HelperModel, OnlyTheSentImagesAreTaken) {
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("tex.png"), pngBytes()));
    ASSERT_TRUE(writeFile(dir.file("model.osg"), osgTextModel({"tex.png"})));
    DecodePool pool({builtProgram("omvidecode")}, 1);
    const DecodeReply reply = pool.decode(DecodeRequest{DecodeKind::model, dir.file("model.osg"), ImageLimit()});
    ASSERT_TRUE(reply.decoded) << reply.error;
    ASSERT_EQ(reply.modelImages.size(), 1u);

    std::string error;
    const osg::ref_ptr<osg::Node> model = readHelperModel("model.osg", reply.model, reply.modelImages, error);
    ASSERT_TRUE(model.valid()) << error;
    const std::vector<osg::Image*> images = textureImages(*model);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0], reply.modelImages[0].get());

    // Models whose images are inside them, as a helper taken over could send: refused even beside good images.
    const osg::ref_ptr<osg::Node> here = readAllowedNodeFile(dir.file("model.osg"));
    ASSERT_TRUE(here.valid());
    std::ostringstream inside;
    osgDB::Registry::instance()
        ->getReaderWriterForExtension(helperModelFormat)
        ->writeNode(*here, inside, new osgDB::Options("WriteImageHint=IncludeData"));
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        {"its own images inside it", inside.str()},
        {"an inline image declaring more pixels than it holds", hostileModels().front().files.front().second},
    };
    for (const auto& c : refused) {
        std::string why;
        EXPECT_FALSE(readHelperModel("model.osgb", c.bytes, reply.modelImages, why).valid()) << c.what;
        EXPECT_EQ(why, "an image is not one of the pixels it sent") << c.what;
    }
}
