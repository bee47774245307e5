// The tags file: what parseTagMap takes and the exact fault of what it
// refuses, and the check of a map against the robots of a run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TagMap.h"

namespace {

TEST(TagMap, GoodFilesGiveTheirEntriesByAddress) {
    struct Case {
        const char* text;
        std::vector<std::pair<int, int>> want;  // address, tag
    };
    const Case cases[] = {
        {R"({"2001": 1})", {{2001, 1}}},
        {R"({"2001": 0, "2002": 99, "7": 42})", {{7, 42}, {2001, 0}, {2002, 99}}},
        {" \n{\"2147483647\" : 5}\n", {{2147483647, 5}}},
        {R"({"30": 2, "4": 3})", {{4, 3}, {30, 2}}},  // by number, not by text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TagEntry> entries;
        std::string error;
        ASSERT_TRUE(parseTagMap(c.text, &entries, &error)) << error;
        ASSERT_EQ(entries.size(), c.want.size());
        for (std::size_t k = 0; k < entries.size(); ++k) {
            EXPECT_EQ(entries[k].address, c.want[k].first);
            EXPECT_EQ(entries[k].tag, c.want[k].second);
        }
    }
}

TEST(TagMap, BadFilesAreRefusedWithTheirFault) {
    struct Case {
        const char* text;
        const char* fault;
    };
    const Case cases[] = {
        {"", "is not valid JSON"},
        {R"({"2001": 1,})", "is not valid JSON"},
        {R"([1, 2])", "is not a JSON object of robot addresses to tag ids ({\"2001\": 1, ...})"},
        {"{}", "lists no robot"},
        {R"({"2001": 1, "2001": 2})", "lists robot 2001 twice"},
        {R"({"2002": 1, "2001": 1})", "gives tag 1 to robots 2001 and 2002 (each robot needs a tag of its own)"},
        {R"({"2001": 100})", "gives robot 2001 the tag 100 (tag ids are whole numbers 0 to 99)"},
        {R"({"2001": -1})", "gives robot 2001 the tag -1 (tag ids are whole numbers 0 to 99)"},
        {R"({"2001": 1.5})", "gives robot 2001 the tag 1.5 (tag ids are whole numbers 0 to 99)"},
        {R"({"2001": "1"})", "gives robot 2001 the tag \"1\" (tag ids are whole numbers 0 to 99)"},
        {R"({"2001": null})", "gives robot 2001 the tag null (tag ids are whole numbers 0 to 99)"},
        {R"({"2001": 18446744073709551615})",
         "gives robot 2001 the tag 18446744073709551615 (tag ids are whole numbers 0 to 99)"},
        {R"({"robot": 1})", "has \"robot\", which is no robot address (a whole number above 0)"},
        {R"({"0": 1})", "has \"0\", which is no robot address (a whole number above 0)"},
        {R"({"-5": 1})", "has \"-5\", which is no robot address (a whole number above 0)"},
        {R"({" 2001": 1})", "has \" 2001\", which is no robot address (a whole number above 0)"},
        {R"({"2147483648": 1})", "has \"2147483648\", which is no robot address (a whole number above 0)"},
        {R"({"": 1})", "has \"\", which is no robot address (a whole number above 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<TagEntry> entries;
        std::string error;
        EXPECT_FALSE(parseTagMap(c.text, &entries, &error));
        EXPECT_EQ(error, c.fault);
    }
}

TEST(TagMap, AMapMustNameExactlyTheRunsRobots) {
    const std::vector<TagEntry> map = {{2001, 4}, {2002, 9}, {2003, 0}};
    struct Case {
        std::vector<int> robots;
        const char* fault;
    };
    const Case cases[] = {
        {{2001, 2002, 2003}, ""},
        {{2003, 2001, 2002}, ""},
        {{2001, 2002, 2003, 2004}, "gives robot 2004 no tag"},
        {{2001, 2003}, "names robot 2002, which is not one of the robots given"},
        {{2005}, "gives robot 2005 no tag"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tagMapRobotsFault(map, c.robots.data(), static_cast<unsigned int>(c.robots.size())), c.fault);
    }
}

TEST(TagMap, AFileThatCannotBeReadSaysSo) {
    std::vector<TagEntry> entries;
    std::string error;
    EXPECT_FALSE(readTagMapFile("/nonexistent/tags.json", &entries, &error));
    EXPECT_EQ(error.rfind("cannot be read", 0), 0u) << error;
}

}  // namespace
