/*
 * Checks that PickAction::fromUserData returns an object only when it really is a PickAction. A
 * derived action keeps the base type name and is found again. Null, a plain osg::Referenced, other
 * SceneUserData, and data that merely reports the same name are all refused.
 */
#include "omvilib/world/pickaction.h"

#include <gtest/gtest.h>

#include <osg/Node>

namespace {

class CountingPick : public PickAction {
public:
    // Counts and answers true; these tests never call it.
    bool pick(osg::Node*, const osg::Vec3f&, int, bool) override { return ++picks > 0; }
    int picks = 0;
};

class OtherData : public SceneUserData {
public:
    const char* getTypeName() const override { return "Other"; }
};

// Claims the pick action's name without being one.
class Impostor : public SceneUserData {
public:
    // Because it reports the same name, the refusal below shows that fromUserData checks more than
    // getTypeName.
    const char* getTypeName() const override { return "PickAction"; }
};

}  // namespace

TEST(PickAction, DerivedActionKeepsTypeName) {
    osg::ref_ptr<CountingPick> action = new CountingPick;
    EXPECT_STREQ(action->getTypeName(), "PickAction");
    // Compares pointers, so the derived action returns the very constant, not just equal text.
    EXPECT_EQ(action->getTypeName(), PickAction::TYPE_NAME);
    EXPECT_EQ(PickAction::fromUserData(action.get()), action.get());
}

TEST(PickAction, OtherUserDataIsNotRun) {
    osg::ref_ptr<osg::Referenced> plain = new osg::Referenced;  // user data of a model read from a file
    osg::ref_ptr<OtherData> other = new OtherData;
    osg::ref_ptr<Impostor> impostor = new Impostor;
    EXPECT_EQ(PickAction::fromUserData(nullptr), nullptr);
    EXPECT_EQ(PickAction::fromUserData(plain.get()), nullptr);
    EXPECT_EQ(PickAction::fromUserData(other.get()), nullptr);
    EXPECT_EQ(PickAction::fromUserData(impostor.get()), nullptr);
}
