#pragma once

// The dated names of an NVR recording tree, read as instants:
//
//   <recording_dir>/20220601_101530_250/20220601_1000/101530_250_101540_250.ts
//                   recording start     hour           segment start_end
//
// Names are local times of the C library's time zone. A name whose local time
// is missing or repeated at a change of the zone's offset names no instant
// and reads as malformed, as does one holding control characters or invalid
// UTF-8. Characters at positions 9 and 16 of a recording name, and 9 of an
// hour name, are not read.

#include <cstdint>
#include <optional>
#include <string_view>

namespace mirla::hls::recording {

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int ms = 0;
  int64_t ms_of_day() const { return ((hour * 60 + minute) * 60 + second) * int64_t{1000} + ms; }
};

/// "20220601_101530_250" (19 characters or more): the recording's start as
/// ms since 1970.
std::optional<int64_t> parse_recording_name(std::string_view name);

struct HourDir {
  Date date;
  int64_t start_ms = 0;
};

/// "20220601_1000" (exactly 13 characters): the hour directory's date and its
/// start as ms since 1970.
std::optional<HourDir> parse_hour_name(std::string_view name);

struct SegmentTimes {
  TimeOfDay start;
  TimeOfDay end;
};

/// "101530_250_101540_250.ts" (21 characters or more): the segment file's
/// start and end times of day.
std::optional<SegmentTimes> parse_segment_name(std::string_view name);

/// Wall-clock length; a file whose end reads earlier than its start crossed
/// midnight.
int64_t segment_duration_ms(const SegmentTimes& s);

struct SegmentSpan {
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

/// Start and end instants on the hour directory's date. An end earlier in the
/// day than the start lies on the next day.
std::optional<SegmentSpan> segment_span(const Date& date, const SegmentTimes& s);

/// The instant (ms) at which the local hour holding `instant_ms` began. At a
/// change of offset this is the hour start on the same side of the change as
/// the instant.
int64_t local_hour_start_ms(int64_t instant_ms);

}  // namespace mirla::hls::recording
