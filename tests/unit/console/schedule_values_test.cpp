// The schedule and filter editors apart from their widgets: day texts and hour boxes, the
// "Apply To:" masks, the shared list pattern, texts cut to the record fields.
#include "console/schedule_values.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console/record_list.h"

namespace {

// Boxes given by their labels' hours, 1..24.
HourBoxes Boxes(std::initializer_list<std::pair<int, int>> runs) {
    HourBoxes boxes{};
    for (auto [first, last] : runs)
        for (int h = first; h <= last; ++h) boxes[static_cast<std::size_t>(h - 1)] = true;
    return boxes;
}

TimeSchedule Named(const char* name) {
    TimeSchedule s = DefaultTimeSchedule();
    CopyText(s.Name, name);
    return s;
}

bool ValidUtf8(const char* text) {
    std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

}  // namespace

TEST(TimeTable, BoxesToDayText) {
    const std::pair<HourBoxes, const char*> cases[] = {
        {Boxes({{9, 12}, {14, 18}}), "08:00-12:00+13:00-18:00"},
        {Boxes({{1, 24}}), "00:00-24:00"},
        {Boxes({}), "00:00-00:00"},
        {Boxes({{1, 1}, {24, 24}}), "00:00-01:00+23:00-24:00"},
        {Boxes({{2, 2}, {4, 4}, {6, 6}}), "01:00-02:00+03:00-04:00+05:00-06:00"},
    };
    for (const auto& [boxes, text] : cases) {
        EXPECT_EQ(DayTextFromHourBoxes(boxes), text);
        // Opening the text again checks the same boxes.
        EXPECT_EQ(HourBoxesFromDayText(text), boxes) << text;
    }
}

TEST(TimeTable, DayTextToBoxes) {
    const std::pair<const char*, HourBoxes> cases[] = {
        // Blanks around the times are tolerated, as the schedule test tolerates them.
        {" 08:00 - 12:00 + 13:00-18:00 ", Boxes({{9, 12}, {14, 18}})},
        {"\t00:00-24:00", Boxes({{1, 24}})},
        // Only whole hours inside a period are checked.
        {"08:30-12:15", Boxes({{10, 12}})},
        // A one-digit hour compares as text: "8:00" is after every "0x:00" and "1x:00".
        {"8:00-12:00", Boxes({})},
        {"08:00", Boxes({})},
        {"08:00+10:00-11:00", Boxes({{11, 11}})},
        {"", Boxes({})},
        {"00:00-00:00", Boxes({})},
        {"12:00-08:00", Boxes({})},
        {"++--", Boxes({})},
    };
    for (const auto& [text, boxes] : cases) EXPECT_EQ(HourBoxesFromDayText(text), boxes) << text;
}

TEST(TimeTable, ApplyToMask) {
    ApplyToChecks all{};
    all.fill(true);
    EXPECT_EQ(ApplyToChecksFromMask(0xFFFFFFFFu), all);
    // The Remote Dial-up bit has no box, so every service checked saves as 238.
    EXPECT_EQ(MaskFromApplyToChecks(ApplyToChecksFromMask(0xFFFFFFFFu)), 238u);
    EXPECT_EQ(MaskFromApplyToChecks(ApplyToChecksFromMask(2 | 64)), 66u);
    EXPECT_EQ(MaskFromApplyToChecks(ApplyToChecksFromMask(16)), 0u);
    const ApplyToChecks webOnly = ApplyToChecksFromMask(2);
    EXPECT_TRUE(webOnly[0]);
    for (std::size_t i = 1; i < webOnly.size(); ++i) EXPECT_FALSE(webOnly[i]);
}

TEST(RecordList, OpeningAndDefaults) {
    RecordList<TimeSchedule> empty({}, 0, "TimeSchedule-%d", DefaultTimeSchedule);
    EXPECT_TRUE(empty.Preparing());
    EXPECT_EQ(empty.ShownName(), "TimeSchedule-1");
    for (int d = 0; d < 7; ++d) {
        EXPECT_STREQ(empty.Shown().Ranges[d], "00:00-24:00");
        EXPECT_EQ(empty.Shown().Mask[d], 0xFFFFFFFFu);
    }
    // An index beyond the list shows the first record.
    RecordList<TimeSchedule> two({Named("a"), Named("b")}, 5, "TimeSchedule-%d", DefaultTimeSchedule);
    EXPECT_EQ(two.Edited(), 0);
    RecordList<TimeSchedule> second({Named("a"), Named("b")}, 1, "TimeSchedule-%d", DefaultTimeSchedule);
    EXPECT_EQ(second.ShownName(), "b");
    ASSERT_TRUE(second.New());
    EXPECT_EQ(second.Edited(), 2);
    EXPECT_EQ(second.ShownName(), "TimeSchedule-3");
    ASSERT_TRUE(second.Save(Named("c")));
    EXPECT_EQ(second.Edited(), 2);
    EXPECT_EQ(second.Names(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RecordList, DeleteMovesToTheNextOrBack) {
    RecordList<TimeSchedule> list({Named("a"), Named("b"), Named("c")}, 1, "TimeSchedule-%d",
                                  DefaultTimeSchedule);
    list.Delete();  // the middle one: the next takes its place
    EXPECT_EQ(list.ShownName(), "c");
    EXPECT_EQ(list.Edited(), 1);
    list.Delete();  // the last one: back by one
    EXPECT_EQ(list.ShownName(), "a");
    EXPECT_EQ(list.Edited(), 0);
}

TEST(RecordList, DeletingTheOnlyFilterPreparesTheFirst) {
    WebFilterRecord only = DefaultWebFilter();
    CopyText(only.Name, "Office");
    only.SiteFilterModel = 0;
    only.EnableURLFilter = 1;
    CopyText(only.URLFilter, ".exe");
    RecordList<WebFilterRecord> list({only}, 0, "WebFilter-%d", DefaultWebFilter);
    list.Delete();
    EXPECT_TRUE(list.Records().empty());
    EXPECT_TRUE(list.Preparing());
    EXPECT_EQ(list.ShownName(), "WebFilter-1");
    const WebFilterRecord& shown = list.Shown();
    EXPECT_EQ(shown.EnableSiteFilter, 1);
    EXPECT_EQ(shown.SiteFilterModel, 1);
    EXPECT_EQ(shown.EnableURLFilter, 0);
    EXPECT_EQ(shown.EnableContentFilter, 0);
    EXPECT_STREQ(shown.URLFilter, "");
    // Nothing is stored until it is saved.
    list.Delete();
    EXPECT_TRUE(list.Records().empty());
    ASSERT_TRUE(list.Save(shown));
    EXPECT_EQ(list.Names(), std::vector<std::string>{"WebFilter-1"});
}

// What the openers renumber their accounts with: where each record given went.
TEST(RecordList, PositionsOfTheOriginalsFollowDeletesAndAdds) {
    RecordList<TimeSchedule> list({Named("a"), Named("b"), Named("c"), Named("d")}, 1, "TimeSchedule-%d",
                                  DefaultTimeSchedule);
    list.Delete();  // b
    ASSERT_TRUE(list.New());
    ASSERT_TRUE(list.Save(Named("e")));
    list.Select(0);
    list.Delete();  // a
    EXPECT_EQ(list.Names(), (std::vector<std::string>{"c", "d", "e"}));
    EXPECT_EQ(list.PositionsOfOriginals(), (std::vector<int>{-1, -1, 0, 1}));
    // Deleting everything and saving the prepared record keeps no original.
    RecordList<TimeSchedule> one({Named("x")}, 0, "TimeSchedule-%d", DefaultTimeSchedule);
    one.Delete();
    ASSERT_TRUE(one.Save(one.Shown()));
    EXPECT_EQ(one.PositionsOfOriginals(), std::vector<int>{-1});
}

TEST(RecordList, FullListRefusesANewRecord) {
    std::vector<WebFilterRecord> filters(kMaxListRecords, DefaultWebFilter());
    CopyText(filters.back().Name, "last");
    RecordList<WebFilterRecord> list(filters, static_cast<int>(kMaxListRecords) - 1, "WebFilter-%d",
                                     DefaultWebFilter);
    EXPECT_FALSE(list.New());
    EXPECT_FALSE(list.Preparing());
    EXPECT_EQ(list.ShownName(), "last");
    EXPECT_EQ(list.Records().size(), kMaxListRecords);
    // One removed makes room again.
    list.Delete();
    EXPECT_TRUE(list.New());
    EXPECT_EQ(list.ShownName(), "WebFilter-1024");
}

TEST(FieldText, CutAtACharacterBoundary) {
    char name[kRecordNameSize];
    // Twenty three-byte characters (60 bytes) keep sixteen (48 bytes).
    std::string chinese;
    for (int i = 0; i < 20; ++i) chinese += "时";
    StoreFieldText(name, chinese);
    EXPECT_EQ(std::strlen(name), 48u);
    EXPECT_TRUE(ValidUtf8(name));
    // 47 ASCII bytes then a two-byte character: the character does not fit and goes whole.
    StoreFieldText(name, std::string(47, 'a') + "é");
    EXPECT_EQ(std::string(name), std::string(47, 'a'));
    // 45 bytes then a four-byte character would take 49: cut before it; after 44 it fits.
    StoreFieldText(name, std::string(45, 'b') + "\xF0\x9F\x98\x80" + "c");
    EXPECT_EQ(std::string(name), std::string(45, 'b'));
    StoreFieldText(name, std::string(44, 'b') + "\xF0\x9F\x98\x80" + "c");
    EXPECT_EQ(std::strlen(name), 48u);
    EXPECT_TRUE(ValidUtf8(name));
    StoreFieldText(name, std::string(48, 'x'));
    EXPECT_EQ(std::strlen(name), 48u);
    StoreFieldText(name, std::string("ab\0cd", 5));
    EXPECT_STREQ(name, "ab");
    char range[kFilterTextSize];
    StoreFieldText(range, std::string(5000, '+'));
    EXPECT_EQ(std::strlen(range), kFilterTextSize - 1);
}

TEST(FieldText, OpenDialogFilter) {
    EXPECT_EQ(FileDialogFilter("Filter File(*.txt)|*.txt|All Files (*.*)|*.*||"),
              "Filter File(*.txt);;All Files (*.*)");
    EXPECT_EQ(FileDialogFilter("Lists|*.lst|"), "Lists (*.lst)");
    EXPECT_EQ(FileDialogFilter(""), "");
}
