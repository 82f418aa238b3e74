#include <gtest/gtest.h>

#include <regex>

#include "support/fake_storage.h"
#include "support/log_lines.h"
#include "support/zdl_documents.h"

namespace {

// One object of every kind, with every number where a document may put something else.
const std::vector<std::string> objectList = {
    "<object><id>b</id><high>12</high><low>2</low><point>100,100</point><point>120,100</point>"
    "<point>120,110</point><point>100,110</point><point>100,100</point></object>",
    "<object><id>f</id><high>5</high><low>0</low><point>0,0</point><point>30,0</point><point>30,10</point>"
    "<point>10,10</point><point>10,30</point><point>0,30</point></object>",
    "<namedlocation><name>N</name><location>10,20</location></namedlocation>",
    "<infolocation><name>I</name><info>a;;b</info><symbol>info.osg</symbol><location>30,40</location></infolocation>",
    "<surface><step>10,10</step><ll>0,0</ll><ur>40,30</ur><point>10,10,2e10</point><point>20,10,1</point>"
    "<point>0,0,3</point></surface>",
    "<model><name>m</name><object>info.osg</object><location>50,60</location></model>",
    "<vectors><v>1,2,3,4</v><v>5,6,7,8</v></vectors>",
    "<weather size=\"1000\" x=\"4000\" y=\"6000\"><rain density=\"0.5\"/><clouds density=\"0.5\"/></weather>",
};

std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const auto& part : parts) all += part;
    return all;
}

const std::string objects = joined(objectList);

}  // namespace

// Each number of the document replaced by values that are no usable number: every load ends without a
// fault or an error line.
TEST(ZDLPluginsStress, EveryNumberReplacedByANonNumber) {
    FakeStorage storage;
    ZDLDocuments docs(300, &storage, false);
    const std::regex number("-?[0-9][0-9.e]*");
    const char* replacements[] = {"nan", "inf", "-inf", "-1e39", "1e30", "0", "", "-0.5", "4294967296", "x"};
    std::vector<std::pair<size_t, size_t>> spans;
    for (auto it = std::sregex_iterator(objects.begin(), objects.end(), number); it != std::sregex_iterator(); ++it)
        spans.emplace_back(it->position(), it->length());
    ASSERT_GT(spans.size(), 40u);
    for (const auto& [at, length] : spans) {
        for (const char* r : replacements) {
            std::string doc = objects;
            doc.replace(at, length, r);
            std::string log;
            osg::ref_ptr<osg::Group> layer = docs.load(doc, &log);
            ASSERT_TRUE(layer.valid()) << doc;
            EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << doc << "\n" << log;
            runUpdate(layer.get());
        }
    }
}

// Any object put anywhere inside any other (or itself), also inside a child's text, loads without a fault or an
// error line: the element is skipped with a warning and the outer object is still built.
TEST(ZDLPluginsStress, EveryObjectNestedAnywhereInEveryOther) {
    FakeStorage storage;
    ZDLDocuments docs(300, &storage, false);
    for (const std::string& outer : objectList) {
        for (size_t at = outer.find('<', 1); at != std::string::npos; at = outer.find('<', at + 1)) {
            for (const std::string& inner : objectList) {
                for (size_t cut : {at, outer.find('>', at) + 1}) {
                    if (cut >= outer.size()) continue;
                    const std::string doc = outer.substr(0, cut) + inner + outer.substr(cut);
                    std::string log;
                    osg::ref_ptr<osg::Group> layer = docs.load(doc, &log);
                    ASSERT_TRUE(layer.valid()) << doc;
                    EXPECT_EQ(layer->getNumChildren(), docs.load(outer)->getNumChildren()) << doc;
                    EXPECT_EQ(countLinesStartingWith(log, "Warning : Layer element "), 1) << doc << "\n" << log;
                    EXPECT_EQ(countLinesStartingWith(log, "ERROR"), 0) << doc << "\n" << log;
                    runUpdate(layer.get());
                }
            }
        }
    }
}
