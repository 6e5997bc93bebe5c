// The weekly recording window and the settable clock behind it.
#include <gtest/gtest.h>

#include "media/manager/RecordSchedule.h"

// Each case builds a time with Make or AddSeconds and lists the fields it should come out with;
// weekdays run from 1 for Monday to 7 for Sunday, so 2015-03-02 gives 1 and 2015-03-08 gives 7.
// Second 60 of 2015-02-28 rolls over into 2015-03-01 00:00:00, since 2015 has no 29 February, and
// one second after 2015-12-31 23:59:59 lands on Friday 2016-01-01.
TEST(RecordClockTest, MakeNormalisesAndNamesTheWeekday) {
  struct Case {
    LocalTime t;
    int year, month, day, hour, minute, second, weekday;
  } cases[] = {
      {RecordClock::Make(2015, 3, 2, 8, 0, 0), 2015, 3, 2, 8, 0, 0, 1},          // a Monday
      {RecordClock::Make(2015, 3, 8, 12, 0, 0), 2015, 3, 8, 12, 0, 0, 7},        // a Sunday
      {RecordClock::Make(2015, 2, 28, 23, 59, 60), 2015, 3, 1, 0, 0, 0, 7},      // past midnight into March
      {RecordClock::AddSeconds(RecordClock::Make(2015, 12, 31, 23, 59, 59), 1), 2016, 1, 1, 0, 0, 0, 5},
  };
  // Every field is checked on its own, so a failure names the field that normalising got wrong.
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.year, c.year);
    EXPECT_EQ(c.t.month, c.month);
    EXPECT_EQ(c.t.day, c.day);
    EXPECT_EQ(c.t.hour, c.hour);
    EXPECT_EQ(c.t.minute, c.minute);
    EXPECT_EQ(c.t.second, c.second);
    EXPECT_EQ(c.t.weekday, c.weekday);
  }
}

// SetSource swaps the clock that Now reads; passing nullptr goes back to the system clock, which
// the year check tells apart from the fixed 2015 time.
TEST(RecordClockTest, ReplacedClockIsUsedUntilReset) {
  LocalTime fixed = RecordClock::Make(2015, 3, 5, 23, 59, 59);
  RecordClock::SetSource([fixed] { return fixed; });
  EXPECT_EQ(FormatClockText(RecordClock::Now()), "23:59:59");
  EXPECT_EQ(RecordClock::Now().day, 5);
  RecordClock::SetSource(nullptr);
  EXPECT_GE(RecordClock::Now().year, 2024);
}

// Both window ends count as inside: 08:00:00 and 09:30:00 match, 09:30:01 does not. Days are the
// digits 1 to 7, with or without ';' or ',' between them, and an empty list matches no day. A
// start later than the end never matches.
TEST(RecordWindow, WindowsAndDayLists) {
  struct Case {
    const char* start;
    const char* end;
    const char* days;
    LocalTime now;
    bool inside;
  } cases[] = {
      // 08:00:00 to 09:30:00 on Monday, Wednesday and Friday.
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 2, 8, 0, 0), true},
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 2, 7, 59, 59), false},
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 2, 9, 30, 0), true},
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 2, 9, 30, 1), false},
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 4, 8, 30, 0), true},
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 6, 8, 30, 0), true},
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 3, 8, 30, 0), false},
      {"08:00:00", "09:30:00", "135", RecordClock::Make(2015, 3, 8, 8, 30, 0), false},
      // Across midnight the window is never entered.
      {"22:00:00", "02:00:00", "1234567", RecordClock::Make(2015, 3, 2, 23, 0, 0), false},
      {"22:00:00", "02:00:00", "1234567", RecordClock::Make(2015, 3, 3, 1, 0, 0), false},
      // Sunday only; lists with separators; no day at all.
      {"00:00:00", "23:59:59", "7", RecordClock::Make(2015, 3, 8, 12, 0, 0), true},
      {"00:00:00", "23:59:59", "7", RecordClock::Make(2015, 3, 7, 12, 0, 0), false},
      {"00:00:00", "23:59:59", "1;3;7", RecordClock::Make(2015, 3, 4, 12, 0, 0), true},
      {"00:00:00", "23:59:59", "1;3;7", RecordClock::Make(2015, 3, 5, 12, 0, 0), false},
      {"00:00:00", "23:59:59", "1,3,5", RecordClock::Make(2015, 3, 6, 12, 0, 0), true},
      {"00:00:00", "23:59:59", "", RecordClock::Make(2015, 3, 6, 12, 0, 0), false},
      // A whole day includes its last second.
      {"00:00:00", "23:59:59", "5", RecordClock::Make(2015, 3, 6, 23, 59, 59), true},
  };
  // The failure message gives the weekday and clock text of the case's time, so the case that
  // failed can be told apart.
  for (const Case& c : cases) {
    EXPECT_EQ(InRecordWindow(c.start, c.end, c.days, c.now), c.inside)
        << c.start << "-" << c.end << " days " << c.days << " at " << c.now.weekday << " " << FormatClockText(c.now);
  }
}
