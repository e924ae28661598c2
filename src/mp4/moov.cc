#include "mp4/moov.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <string_view>

#include "base/byte_reader.h"
#include "base/utf8.h"
#include "mp4/timing_read.h"

namespace mirla::mp4 {
namespace {

// The largest movie box read. A day of 60 fps video with every table at its
// widest takes about 100 MiB; a 64-bit size in a file of many GiB must not
// make the reader allocate all of it.
constexpr uint64_t kMaxMoovBytes = uint64_t{1} << 30;

// Reads top-level box headers through a small window so that a file made of
// many small boxes costs one read per window, not one per box.
class HeaderReader {
 public:
  explicit HeaderReader(const ByteSource& file) : file_(file) {}

  // The header bytes of the box at `offset`: 16 when the file holds them
  // (room for a largesize), at least 8; false when they cannot be read.
  bool read(uint64_t offset, std::span<const uint8_t>* header) {
    const uint64_t size = file_.size();
    if (offset > size || size - offset < 8) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(16, size - offset));
    if (offset < window_start_ || offset + want > window_start_ + window_length_) {
      auto n = file_.read_at(offset, window_);
      if (!n || *n < 8) return false;
      window_start_ = offset;
      window_length_ = *n;
    }
    const size_t at = static_cast<size_t>(offset - window_start_);
    *header = std::span<const uint8_t>(window_).subspan(at, std::min(want, window_length_ - at));
    return true;
  }

 private:
  const ByteSource& file_;
  std::array<uint8_t, 8192> window_{};
  uint64_t window_start_ = 0;
  size_t window_length_ = 0;
};

// The payloads of the trak children of moov, in file order. A child with a
// size below 8 or running past moov ends the scan.
std::vector<std::span<const uint8_t>> collect_traks(std::span<const uint8_t> moov) {
  std::vector<std::span<const uint8_t>> traks;
  ByteReader r(moov);
  ChildBox box;
  while (read_child_box(r, &box)) {
    if (is_valid_utf8(box.type) && box_type_is(box.type, "trak")) traks.push_back(box.payload);
  }
  return traks;
}

// The timescale of an mvhd or mdhd payload, which share their layout up to
// the duration: after version and flags come the creation and modification
// times, then the timescale and the duration; version 1 makes the times and
// the duration 64 bits, so the timescale is at 20 instead of 12. The payload
// must hold the duration too.
bool read_timescale(std::span<const uint8_t> header_box, uint32_t* timescale) {
  uint8_t version = 0;
  if (!read_u8_at(header_box, 0, &version)) return false;
  if (version == 1) return header_box.size() >= 32 && read_u32_at(header_box, 20, timescale);
  return header_box.size() >= 20 && read_u32_at(header_box, 12, timescale);
}

// The movie timescale, in which edit lists give their durations; 0 when
// mvhd is missing or short (empty edits then cannot be placed).
uint32_t movie_timescale(std::span<const uint8_t> moov) {
  auto mvhd = find_mp4_box("mvhd", moov);
  uint32_t timescale = 0;
  if (!mvhd || !read_timescale(*mvhd, &timescale)) return 0;
  return timescale;
}

// The sample tables of one track, in the order whose first failure decides
// the message. With every table kept, each is copied once out of the moov
// buffer into its compact form; with the timing alone, the others are
// checked and read where they lie.
struct ReadTrack {
  TrackTables tables;
  uint32_t sizes = 0;  // entries of stsz, whether kept or not
};

Result<ReadTrack> parse_track_tables(std::span<const uint8_t> stbl, TableScope scope) {
  auto stts = parse_stts(stbl);
  if (!stts) return malformed("can not get stts from stbl");
  auto stsc = find_chunk_run_entries(stbl);
  if (!stsc) return malformed("can not get stsc from stbl");
  auto stsz = find_sample_sizes(stbl);
  if (!stsz) return malformed("can not get stsz from stbl");
  auto stco = find_chunk_offsets(stbl);
  if (!stco) {
    if (stco.error().message == "stbl has both stco and co64") return std::unexpected(stco.error());
    return malformed("can not get stco from stbl");
  }
  ReadTrack read;
  TrackTables& t = read.tables;
  // Both counts are bounded by the payload (4 bytes per entry), so they fit u32.
  read.sizes = static_cast<uint32_t>(stsz->size());
  t.decode_times = DecodeTimes(*stts, read.sizes);
  if (scope == TableScope::kTiming) return read;  // their values were not read
  t.stsc = chunk_runs_from_stored(*stsc, static_cast<uint32_t>(stco->size()));
  t.stsz = SampleSizes::from_stored(*stsz);
  t.stco = ChunkOffsets::from_stored(*stco);
  return read;
}

// The shift that makes every composition time of the video at least its
// decode time: minus the smallest offset, or cslg's shift when that is at
// least as large (and fits 31 bits); 0 when no offset is negative.
uint32_t composition_shift(int32_t smallest_offset, std::optional<int64_t> cslg_shift) {
  if (smallest_offset >= 0) return 0;
  const int64_t needed = -int64_t{smallest_offset};  // at most 2^31
  if (cslg_shift && *cslg_shift >= needed && *cslg_shift <= INT32_MAX) return static_cast<uint32_t>(*cslg_shift);
  return static_cast<uint32_t>(needed);
}

// The presentation offsets of the served tracks from their edits. The
// composition shift already moves the video's presentation later, so it
// adds to the video's lead (with no edits the sound then moves by the same
// shift, as the pictures do).
void apply_edits(Mp4Meta& meta, const std::optional<TrackEdit>& video_edit, const std::optional<TrackEdit>& audio_edit,
                 uint32_t movie_timescale) {
  std::optional<TrackTiming> video;
  if (!meta.decode_times.empty()) {
    video = TrackTiming{meta.timescale,
                        track_lead(video_edit, movie_timescale, meta.timescale, meta.composition_shift)};
  }
  std::optional<TrackTiming> audio;
  if (meta.audio) audio = TrackTiming{meta.audio->timescale, track_lead(audio_edit, movie_timescale, meta.audio->timescale)};
  const PresentationOffsets offsets = presentation_offsets(video, audio);
  meta.presentation_offset = offsets.video;
  if (meta.audio) meta.audio->presentation_offset = offsets.audio;
  meta.edit_cuts = (video && video_edit && video_edit->cuts) || (audio && audio_edit && audio_edit->cuts);
}

}  // namespace

size_t Mp4Meta::table_bytes() const {
  size_t bytes = sizeof(Mp4Meta) + TrackTables::table_bytes() + stss.capacity() * sizeof(uint32_t) +
                 ctts.capacity() * sizeof(CttsRun) + avc1.sps.capacity() + avc1.pps.capacity();
  if (audio) bytes += audio->TrackTables::table_bytes() + audio->mp4a.codec.capacity();
  for (const std::string& codec : unserved_audio) bytes += sizeof(codec) + codec.capacity();
  return bytes;
}

Result<TableVector<uint8_t>> read_moov(const ByteSource& file, uint64_t start) {
  TableVector<uint8_t> payload;
  if (auto read = read_moov(file, start, payload); !read) return std::unexpected(read.error());
  return payload;
}

namespace {

// Where the payload of the first top-level moov box from `start` on lies.
struct MoovPlace {
  uint64_t payload_offset = 0;
  uint64_t payload_size = 0;
  uint64_t end = 0;          // one past the box
  bool mdat_before = false;  // a top-level mdat lies before it
};

std::optional<MoovPlace> find_moov(const ByteSource& file, uint64_t start) {
  const uint64_t end = file.size();
  HeaderReader headers(file);
  uint64_t offset = start;
  bool mdat_before = false;
  while (offset <= end && end - offset >= 8) {
    std::span<const uint8_t> bytes;
    if (!headers.read(offset, &bytes)) break;
    // Size 0 (to the end of the file) cannot be followed by moov, and a size
    // below the header's own would loop: both end the scan.
    ByteReader r(bytes);
    auto header = read_box_header(r);
    if (!header) break;
    // A box running past the end of the file: nothing whole follows it, and
    // moov's payload is never allocated beyond what the file holds.
    if (header->size > end - offset) break;
    if (is_valid_utf8(header->type) && box_type_is(header->type, "moov")) {
      if (header->size - header->header_size > kMaxMoovBytes) break;
      return MoovPlace{offset + header->header_size, header->size - header->header_size, offset + header->size,
                       mdat_before};
    }
    mdat_before = mdat_before || box_type_is(header->type, "mdat");
    offset += header->size;
  }
  return std::nullopt;
}

// Whether the file looks whole after its movie box: the top-level boxes
// from `offset` on end exactly at the end of the file (or with a last box of
// size 0, which runs to it), and an mdat lies before or among them. A box
// running past the end, a header that cannot be read or a file that stops
// before any mdat says the file is cut short or damaged there.
bool file_looks_whole(const ByteSource& file, const MoovPlace& moov) {
  const uint64_t end = file.size();
  HeaderReader headers(file);
  bool mdat = moov.mdat_before;
  uint64_t offset = moov.end;
  while (offset < end) {
    if (end - offset < 8) return false;
    std::span<const uint8_t> bytes;
    if (!headers.read(offset, &bytes)) return false;
    ByteReader r(bytes);
    uint32_t size32 = 0;
    if (!r.read_u32(&size32)) return false;
    r = ByteReader(bytes);
    if (size32 == 0) return mdat || (bytes.size() >= 8 && box_type_is(bytes.subspan(4, 4), "mdat"));
    auto header = read_box_header(r);
    if (!header || header->size > end - offset) return false;
    mdat = mdat || box_type_is(header->type, "mdat");
    offset += header->size;
  }
  return mdat;
}

bool read_whole_moov(const ByteSource& file, const MoovPlace& place, TableVector<uint8_t>& payload) {
  // clear first: a larger buffer is then allocated without copying the old
  // bytes, and the new ones are left unset until read.
  payload.clear();
  payload.resize(static_cast<size_t>(place.payload_size));
  auto n = file.read_at(place.payload_offset, payload);
  return n && *n == payload.size();
}

}  // namespace

Result<void> read_moov(const ByteSource& file, uint64_t start, TableVector<uint8_t>& payload) {
  auto place = find_moov(file, start);
  if (!place || !read_whole_moov(file, *place, payload)) return malformed("can not find the moov box");
  return {};
}

Result<Mp4Meta> parse_meta_data(const ByteSource& file) {
  TableVector<uint8_t> moov_buffer;
  return parse_meta_data(file, moov_buffer);
}

Result<Mp4Meta> parse_meta_data(const ByteSource& file, TableVector<uint8_t>& moov_buffer, TableScope scope) {
  auto place = find_moov(file, 0);
  if (!place) return malformed("can not find moov");
  const bool read = scope == TableScope::kTiming
                        ? read_moov_for_timing(file, place->payload_offset, place->payload_size, moov_buffer).has_value()
                        : read_whole_moov(file, *place, moov_buffer);
  if (!read) return malformed("can not find moov");
  const std::span<const uint8_t> moov(moov_buffer);
  if (find_mp4_box("mvex", moov)) return unsupported("fragmented MP4 is not supported");
  auto traks = collect_traks(moov);
  if (traks.empty()) return malformed("can not find trak");

  Mp4Meta meta;
  meta.scope = scope;
  if (scope == TableScope::kTiming) meta.file_complete = file_looks_whole(file, *place);
  bool audio_enabled = false;
  // The edit lists of the tracks served.
  std::optional<TrackEdit> video_edit;
  std::optional<TrackEdit> audio_edit;
  for (std::span<const uint8_t> trak : traks) {
    auto tkhd = find_mp4_box("tkhd", trak);
    if (!tkhd || tkhd->size() < 16) return malformed("can not find tkhd");
    // track_enabled, the low flag bit; the flags come before the fields whose
    // width version 1 changes.
    const bool enabled = (*tkhd)[3] & 1;
    auto mdia = find_mp4_box("mdia", trak);
    if (!mdia) return malformed("can not find mdia");
    auto mdhd = find_mp4_box("mdhd", *mdia);
    uint32_t timescale = 0;
    if (!mdhd || !read_timescale(*mdhd, &timescale)) return malformed("can not find mdhd");
    auto hdlr = find_mp4_box("hdlr", *mdia);
    if (!hdlr || hdlr->size() < 12) return malformed("can not find hdlr");
    std::span<const uint8_t> handler = hdlr->subspan(8, 4);
    if (!is_valid_utf8(handler)) return malformed("unknow hdlr type");
    const bool is_video = box_type_is(handler, "vide");
    const bool is_sound = box_type_is(handler, "soun");
    if (is_video) {
      meta.timescale = timescale;
    } else if (is_sound) {
      ++meta.sound_tracks;
    } else {
      continue;  // hint, text, metadata and other tracks are not served
    }

    auto minf = find_mp4_box("minf", *mdia);
    if (!minf) return malformed("can not find minf");
    auto stbl = find_mp4_box("stbl", *minf);
    if (!stbl) return malformed("can not find stbl");
    auto stsd = find_mp4_box("stsd", *stbl);
    if (!stsd || stsd->size() < 16) return malformed("can not find stsd");
    std::span<const uint8_t> fourcc = stsd->subspan(12, 4);
    if (!is_valid_utf8(fourcc)) return malformed("can not parse codec Fourcc");
    // The entry body runs to the end of stsd; the entry's own size is not used.
    std::span<const uint8_t> entry_body = stsd->subspan(16);
    if (is_sound) {
      // AAC is served; any other sound track is left out, named for the log,
      // and the movie plays without it.
      Mp4a mp4a;
      if (box_type_is(fourcc, "mp4a")) {
        auto parsed = parse_mp4a(entry_body);
        if (!parsed) return malformed("can not get enconding info from mp4a");
        mp4a = std::move(*parsed);
      }
      if (!box_type_is(fourcc, "mp4a") || !is_aac(mp4a)) {
        meta.unserved_audio.push_back(audio_codec_name(fourcc, mp4a));
        continue;
      }
      auto tables = parse_track_tables(*stbl, scope);
      if (!tables) return std::unexpected(tables.error());
      // The first enabled track, else the first: a later sound track is
      // usually an alternate (another language, a commentary), often disabled.
      if (meta.audio && (audio_enabled || !enabled)) continue;
      AudioTrak& audio = meta.audio.emplace();
      static_cast<TrackTables&>(audio) = std::move(tables->tables);
      audio.mp4a = std::move(mp4a);
      audio.timescale = timescale;
      audio_enabled = enabled;
      audio_edit = track_edit_of_trak(trak);
      continue;
    }
    if (!box_type_is(fourcc, "avc1")) return unsupported("unknow codec fourcc");
    auto avc1 = parse_avc1(entry_body);
    if (!avc1) return malformed("can not get enconding info from avc1");
    meta.avc1 = std::move(*avc1);

    auto tables = parse_track_tables(*stbl, scope);
    if (!tables) return std::unexpected(tables.error());
    auto stss = parse_stss(*stbl);
    if (!stss) return malformed("can not get stss from stbl");
    const uint32_t samples = tables->sizes;
    auto ctts = find_ctts(*stbl);
    meta.ctts = ctts && scope == TableScope::kAll ? build_ctts_runs(*ctts, samples) : TableVector<CttsRun>{};
    meta.composition_shift = composition_shift(ctts ? smallest_composition_offset(*ctts, samples) : 0,
                                               parse_composition_shift(*stbl));
    meta.stss = std::move(*stss);
    static_cast<TrackTables&>(meta) = std::move(tables->tables);
    video_edit = track_edit_of_trak(trak);
  }
  apply_edits(meta, video_edit, audio_edit, movie_timescale(moov));
  return meta;
}

Result<Mp4Meta> parse_meta_data(std::span<const uint8_t> file_bytes) {
  return parse_meta_data(MemorySource(file_bytes));
}

Result<Mp4Meta> parse_meta_data(UniqueFd file) {
  auto source = FdSource::make(file.get());
  if (!source) return malformed("can not find moov");
  return parse_meta_data(*source);
}

namespace {

// Whether the file begins as every MP4 file does: with a box header whose
// size is 0, 1 or at least 8 and whose type is four printable characters.
// A transport stream (0x47 sync bytes) or a Matroska file (an EBML header)
// does not.
bool begins_with_a_box(const ByteSource& file) {
  std::array<uint8_t, 8> header{};
  auto n = file.read_at(0, header);
  if (!n || *n < header.size()) return false;
  ByteReader r(header);
  uint32_t size = 0;
  std::span<const uint8_t> type;
  if (!r.read_u32(&size) || !r.read_span(4, &type)) return false;
  if (size != 0 && size != 1 && size < 8) return false;
  return std::ranges::all_of(type, [](uint8_t c) { return c >= 0x20 && c < 0x7F; });
}

// Whether a top-level box runs past the end of the file before any moov.
bool cut_short_before_moov(const ByteSource& file) {
  HeaderReader headers(file);
  const uint64_t end = file.size();
  uint64_t offset = 0;
  while (offset < end) {
    std::span<const uint8_t> bytes;
    if (!headers.read(offset, &bytes)) return true;
    ByteReader r(bytes);
    auto header = read_box_header(r);
    // A largesize the file no longer holds is cut short; other refused
    // sizes are damage of another kind.
    if (!header) return bytes.size() < 16 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
    if (box_type_is(header->type, "moov")) return header->size > end - offset;
    if (header->size > end - offset) return true;
    offset += header->size;
  }
  return false;
}

// The sample entry type of the first video track whose entry is not avc1.
std::optional<std::string> unserved_video_codec(const ByteSource& file) {
  auto moov = read_moov(file, 0);
  if (!moov) return std::nullopt;
  for (std::span<const uint8_t> trak : collect_traks(*moov)) {
    auto mdia = find_mp4_box("mdia", trak);
    auto hdlr = mdia ? find_mp4_box("hdlr", *mdia) : mdia;
    if (!hdlr || hdlr->size() < 12 || !box_type_is(hdlr->subspan(8, 4), "vide")) continue;
    auto minf = find_mp4_box("minf", *mdia);
    auto stbl = minf ? find_mp4_box("stbl", *minf) : minf;
    auto stsd = stbl ? find_mp4_box("stsd", *stbl) : stbl;
    if (!stsd || stsd->size() < 16) continue;
    std::span<const uint8_t> fourcc = stsd->subspan(12, 4);
    if (box_type_is(fourcc, "avc1") || !is_valid_utf8(fourcc)) continue;
    return std::string(fourcc.begin(), fourcc.end());
  }
  return std::nullopt;
}

}  // namespace

Error refusal_reason(const ByteSource& file, const Error& failure) {
  switch (failure.kind) {
    case ErrorKind::kMalformed:
      if (!begins_with_a_box(file)) return Error{ErrorKind::kMalformed, "not an MP4 file"};
      if (cut_short_before_moov(file)) return Error{ErrorKind::kMalformed, "the file is cut short before its moov box"};
      break;
    case ErrorKind::kUnsupported:
      if (auto codec = unserved_video_codec(file)) {
        return Error{ErrorKind::kUnsupported, fmt::format("video codec {} is not supported", *codec)};
      }
      break;
    default:
      break;
  }
  return failure;
}

}  // namespace mirla::mp4
