#include "hls/movie_cache.h"

#include <algorithm>

#include "base/logger.h"
#include "mp4/byte_source.h"

namespace mirla::hls {
namespace {

// Parsing a movie is logged under the reader's own name, as it always was.
constexpr std::string_view kParseTarget = "mirla::hls::file_format::mp4::moov";

// Map node, key copy and list node of one entry, beyond what its tables hold.
constexpr size_t kEntryOverhead = 256;

}  // namespace

size_t movie_charge(const std::string& path, const mp4::Mp4Meta& meta) {
  return kEntryOverhead + 2 * path.capacity() + meta.table_bytes();
}

std::string refusal_reason(int fd, const Error& failure) {
  auto source = mp4::FdSource::make(fd);
  if (!source) return failure.message;
  return mp4::refusal_reason(*source, failure).message;
}

size_t plan_charge(const std::vector<mp4::Segment>& plan) {
  return sizeof(plan) + plan.capacity() * sizeof(mp4::Segment) + 64;
}

size_t prepared_playlist_charge(const PreparedPlaylist& playlist) {
  return playlist.bytes() + sizeof(std::shared_ptr<const PreparedPlaylist>) + 64;
}

Result<MovieTables> MovieCache::load(int fd, const std::string& path, uint32_t segment_duration,
                                     mp4::TableScope scope) {
  auto source = mp4::FdSource::make(fd);
  auto identity = file_identity(fd);
  if (!source || !identity) return io_error("can not find moov");

  MovieTables movie;
  movie.identity = *identity;
  Hit hit = lookup(path, movie.identity, segment_duration);
  const bool tables_enough =
      hit.meta && (scope == mp4::TableScope::kTiming || hit.meta->scope == mp4::TableScope::kAll);
  if (tables_enough && hit.segments) {
    movie.meta = std::move(hit.meta);
    movie.segments = std::move(hit.segments);
    movie.in_file = hit.in_file;
    return movie;
  }

  if (tables_enough) {
    movie.meta = std::move(hit.meta);
    movie.in_file = hit.in_file;
  } else {
    // A movie kept for its timing was logged when it was read: reading its
    // other tables now is not a new movie to the log.
    const bool upgrade = hit.meta != nullptr;
    auto meta = parse(*source, path, scope, upgrade);
    if (!meta) return std::unexpected(meta.error());
    movie.meta = std::make_shared<const mp4::Mp4Meta>(std::move(*meta));
    movie.in_file = mp4::file_coverage(*movie.meta, source->size());
  }
  movie.segments = hit.segments ? std::move(hit.segments)
                                : std::make_shared<const std::vector<mp4::Segment>>(
                                      mp4::plan_segments(*movie.meta, segment_duration));

  // What the store replaces is freed after the lock is released.
  std::vector<Entry> freed;
  std::shared_ptr<const mp4::Mp4Meta> replaced;
  std::vector<std::shared_ptr<const PreparedPlaylist>> dropped;
  store(path, movie.identity, segment_duration, movie.meta, movie.in_file, movie.segments, freed, replaced, dropped);
  return movie;
}

Result<mp4::Mp4Meta> MovieCache::parse(const mp4::FdSource& source, const std::string& path,
                                       mp4::TableScope scope, bool quiet) {
  mp4::TableVector<uint8_t> read_buffer = take_read_buffer();
  auto meta = mp4::parse_meta_data(source, read_buffer, scope);
  // A file cut short (a copy still being made) is told sample by sample
  // from the kept tables.
  if (meta && meta->scope == mp4::TableScope::kTiming && !meta->file_complete) {
    meta = mp4::parse_meta_data(source, read_buffer, mp4::TableScope::kAll);
  }
  give_back_read_buffer(std::move(read_buffer));
  if (!meta || quiet) return meta;
  for (uint32_t i = 0; i < meta->sound_tracks; ++i) log::info(kParseTarget, "has audio = true");
  for (const std::string& codec : meta->unserved_audio) {
    log::warn(kParseTarget, "the audio track is left out, codec {} is not supported : {}", codec, path);
  }
  if (meta->edit_cuts) {
    log::warn(kParseTarget, "the edit list cuts the movie, only its first edit is applied : {}", path);
  }
  return meta;
}

void MovieCache::prepare_read_buffer(size_t bytes) {
  mp4::TableVector<uint8_t> buffer(std::min(bytes, kMoovReadBufferKeepBytes));
  std::fill(buffer.begin(), buffer.end(), uint8_t{0});
  give_back_read_buffer(std::move(buffer));
}

mp4::TableVector<uint8_t> MovieCache::take_read_buffer() {
  std::lock_guard lock(read_buffers_mutex_);
  if (read_buffers_.empty()) return {};
  mp4::TableVector<uint8_t> buffer = std::move(read_buffers_.back());
  read_buffers_.pop_back();
  return buffer;
}

void MovieCache::give_back_read_buffer(mp4::TableVector<uint8_t> buffer) {
  if (buffer.capacity() == 0 || buffer.capacity() > kMoovReadBufferKeepBytes) return;
  std::lock_guard lock(read_buffers_mutex_);
  if (read_buffers_.size() < kMoovReadBuffers) read_buffers_.push_back(std::move(buffer));
}

MovieCache::Hit MovieCache::lookup(const std::string& path, const FileIdentity& identity,
                                   uint32_t segment_duration) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.identity != identity) return {};
  Entry& entry = it->second;
  recency_.splice(recency_.begin(), recency_, entry.recency);
  Hit hit{entry.meta, nullptr, entry.in_file};
  for (const auto& [duration, plan] : entry.plans) {
    if (duration == segment_duration) hit.segments = plan;
  }
  return hit;
}

void MovieCache::store(const std::string& path, const FileIdentity& identity, uint32_t segment_duration,
                       const std::shared_ptr<const mp4::Mp4Meta>& meta, const mp4::FileCoverage& in_file,
                       const std::shared_ptr<const std::vector<mp4::Segment>>& segments,
                       std::vector<Entry>& freed, std::shared_ptr<const mp4::Mp4Meta>& replaced_meta,
                       std::vector<std::shared_ptr<const PreparedPlaylist>>& dropped_texts) {
  // Charges are counted before taking the lock.
  const size_t meta_bytes = movie_charge(path, *meta);
  const size_t plan_bytes = plan_charge(*segments);

  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it != entries_.end() && it->second.identity != identity) {
    // Another version of the file: ours replaces it.
    charged_ -= it->second.charge;
    recency_.erase(it->second.recency);
    freed.push_back(std::move(it->second));
    entries_.erase(it);
    it = entries_.end();
  }
  if (it == entries_.end()) {
    recency_.push_front(path);
    Entry entry;
    entry.identity = identity;
    entry.meta = meta;
    entry.in_file = in_file;
    entry.charge = meta_bytes;
    entry.recency = recency_.begin();
    it = entries_.emplace(path, std::move(entry)).first;
    charged_ += meta_bytes;
  } else {
    recency_.splice(recency_.begin(), recency_, it->second.recency);
    Entry& entry = it->second;
    // The same version read again: for every table where the entry holds
    // the timing alone (its plans and texts stay, made from the same
    // times), or by a request that raced ours (the entry's tables stay).
    if (entry.meta != meta && entry.meta->scope == mp4::TableScope::kTiming &&
        meta->scope == mp4::TableScope::kAll) {
      const size_t old_bytes = movie_charge(path, *entry.meta);
      replaced_meta = std::exchange(entry.meta, meta);
      entry.charge = entry.charge - old_bytes + meta_bytes;
      charged_ = charged_ - old_bytes + meta_bytes;
      // A whole file was taken to hold every sample; the chunk tables may
      // place some past its end (damaged tables). The texts listed those.
      if (entry.in_file != in_file) {
        entry.in_file = in_file;
        charged_ -= entry.playlists.charge;
        entry.charge -= entry.playlists.charge;
        entry.playlists.charge = 0;
        for (auto& text : entry.playlists.texts) dropped_texts.push_back(std::move(text));
        entry.playlists.texts.clear();
      }
    }
  }

  Entry& entry = it->second;
  auto plan = std::find_if(entry.plans.begin(), entry.plans.end(),
                           [&](const auto& p) { return p.first == segment_duration; });
  if (plan == entry.plans.end()) {
    entry.plans.emplace_back(segment_duration, segments);
    entry.charge += plan_bytes;
    charged_ += plan_bytes;
  }
  evict_over_budget(freed);
}

void MovieCache::evict_over_budget(std::vector<Entry>& freed) {
  // The entry just used is at the front and is kept even when it alone is
  // over the budget: the request that made it holds it anyway.
  while (charged_ > budget_ && recency_.size() > 1) {
    auto it = entries_.find(recency_.back());
    recency_.pop_back();
    charged_ -= it->second.charge;
    freed.push_back(std::move(it->second));
    entries_.erase(it);
  }
}

std::shared_ptr<const PreparedPlaylist> MovieCache::find_playlist(const std::string& path,
                                                                   const FileIdentity& identity,
                                                                   const PlaylistForm& form) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.identity != identity) return nullptr;
  Entry& entry = it->second;
  auto& texts = entry.playlists.texts;
  auto found = std::find_if(texts.begin(), texts.end(), [&](const auto& text) { return text->form() == form; });
  if (found == texts.end()) return nullptr;
  recency_.splice(recency_.begin(), recency_, entry.recency);
  std::rotate(texts.begin(), found, found + 1);
  return texts.front();
}

void MovieCache::keep_playlist(const std::string& path, const FileIdentity& identity,
                               std::shared_ptr<const PreparedPlaylist> playlist) {
  const size_t bytes = prepared_playlist_charge(*playlist);
  std::vector<std::shared_ptr<const PreparedPlaylist>> dropped;  // freed after the lock is released
  std::vector<Entry> freed;

  std::lock_guard lock(mutex_);
  auto it = entries_.find(path);
  if (it == entries_.end() || it->second.identity != identity) return;
  Entry& entry = it->second;
  recency_.splice(recency_.begin(), recency_, entry.recency);
  PreparedPlaylists& prepared = entry.playlists;
  auto drop = [&](auto position) {
    const size_t charge = prepared_playlist_charge(**position);
    prepared.charge -= charge;
    entry.charge -= charge;
    charged_ -= charge;
    dropped.push_back(std::move(*position));
    prepared.texts.erase(position);
  };
  // A request that raced ours for the same form kept its text first.
  auto same = std::find_if(prepared.texts.begin(), prepared.texts.end(),
                           [&](const auto& text) { return text->form() == playlist->form(); });
  if (same != prepared.texts.end()) drop(same);
  while (prepared.texts.size() >= kMaxPreparedPlaylists) drop(prepared.texts.end() - 1);
  prepared.texts.insert(prepared.texts.begin(), std::move(playlist));
  prepared.charge += bytes;
  entry.charge += bytes;
  charged_ += bytes;
  evict_over_budget(freed);
}

size_t MovieCache::charged_bytes() const {
  std::lock_guard lock(mutex_);
  return charged_;
}

size_t MovieCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace mirla::hls
