/*
 * Parses JSON through nlohmann's SAX interface into a Document holding the value and a matching
 * tree of text positions. parse feeds the text through CountingIterator, which raises a counter
 * shared with Builder for each character taken. Builder reads that counter at each event to stamp
 * begin and end positions. It keeps a stack of open containers and attaches each finished value,
 * with its PosNode, to the container on top or to the root. Parser failures become JsonError with
 * line and column. The remaining functions format errors and write values.
 */
#include "platform/json/json_record.h"

#include <iterator>

namespace mirla::json {
namespace {

// Counts the characters the lexer has taken, so that SAX events know where
// they are in the text.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  // consumed may be null, as for the end iterator, which then counts nothing.
  CountingIterator(const char* p, size_t* consumed) : p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (consumed_) ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  // Only the pointer is compared, so reaching the end of the text equals the end iterator whatever
  // the counters hold.
  bool operator==(const CountingIterator& o) const { return p_ == o.p_; }

 private:
  const char* p_ = nullptr;
  size_t* consumed_ = nullptr;
};

Position position_of(std::string_view text, size_t offset) {
  if (offset > text.size()) offset = text.size();
  Position pos;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

// Builds the document and, beside it, the position tree.
class Builder : public nlohmann::json_sax<Value> {
 public:
  Builder(std::string_view text, const size_t* consumed) : text_(text), consumed_(consumed) {}

  bool null() override { return scalar(Value(nullptr)); }
  bool boolean(bool v) override { return scalar(Value(v)); }
  bool number_integer(number_integer_t v) override { return scalar(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(Value(v)); }
  bool string(string_t& v) override { return scalar(Value(std::move(v))); }
  // Returning false stops the parse; with no error_ set, parse then reports "invalid JSON".
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    // Copied, not moved: it must survive until the member's value is attached, and nested
    // containers save it in their Frame.
    pending_key_ = k;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 3: <detail>";
    // keep only the detail.
    auto colon = what.find(": ");
    std::string detail = colon == std::string::npos ? what : what.substr(colon + 2);
    (void)last_token;
    error_ = JsonError{detail, 0, 0};
    // The position counts characters read, so one is taken off to point at the last one read; 0
    // stays 0.
    Position p = position_of(text_, position == 0 ? 0 : position - 1);
    error_->line = p.line;
    error_->column = p.column;
    return false;
  }

  std::optional<JsonError> error_;
  Value root_;
  PosNode root_pos_;

 private:
  struct Frame {
    Value value;
    PosNode pos;
    std::string key;  // key under which this container sits in its parent
  };

  // The counter holds how many characters the lexer has taken, so the last one taken sits at
  // consumed_ - 1; scalars get that single place as both begin and end.
  Position here() const { return position_of(text_, *consumed_ == 0 ? 0 : *consumed_ - 1); }

  void attach(Value v, PosNode pos) {
    if (stack_.empty()) {
      root_ = std::move(v);
      root_pos_ = std::move(pos);
      return;
    }
    Frame& parent = stack_.back();
    if (parent.value.is_object()) {
      // Assigning by key keeps only the last of duplicate keys in the value, while members keeps
      // each occurrence in text order.
      parent.value[pending_key_] = std::move(v);
      parent.pos.members.emplace_back(pending_key_, std::move(pos));
    } else {
      parent.value.push_back(std::move(v));
      parent.pos.items.push_back(std::move(pos));
    }
  }

  bool scalar(Value v) {
    PosNode pos;
    pos.begin = pos.end = here();
    attach(std::move(v), std::move(pos));
    return true;
  }
  bool open(Value v) {
    // The container's own key is saved because its inner members overwrite pending_key_; close
    // restores it before attaching.
    Frame f{std::move(v), {}, pending_key_};
    f.pos.begin = here();
    stack_.push_back(std::move(f));
    return true;
  }
  bool close() {
    // Relies on each end event following its matching start, so the stack holds the container
    // being closed.
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    f.pos.end = here();
    pending_key_ = f.key;
    attach(std::move(f.value), std::move(f.pos));
    return true;
  }

  std::string_view text_;
  const size_t* consumed_;
  std::vector<Frame> stack_;
  std::string pending_key_;
};

}  // namespace

std::string JsonError::describe() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Document, JsonError> parse(std::string_view text) {
  size_t consumed = 0;
  Builder builder(text, &consumed);
  CountingIterator first(text.data(), &consumed);
  CountingIterator last(text.data() + text.size(), nullptr);
  bool ok = false;
  try {
    // The final true makes the parser refuse anything but white space after the value.
    ok = Value::sax_parse(first, last, &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    return std::unexpected(JsonError{e.what(), 0, 0});
  }
  if (!ok) {
    if (builder.error_) return std::unexpected(*builder.error_);
    return std::unexpected(JsonError{"invalid JSON", 0, 0});
  }
  return Document{std::move(builder.root_), std::move(builder.root_pos_)};
}

namespace detail {

JsonError error_at(std::string message, Position pos) { return JsonError{std::move(message), pos.line, pos.column}; }

std::string type_name(const Value& v) { return v.type_name(); }

std::string unexpected_text(const Value& v) {
  switch (v.type()) {
    case Value::value_t::string: return "string \"" + v.get_ref<const std::string&>() + "\"";
    case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Value::value_t::number_unsigned:
    case Value::value_t::number_integer: return "integer `" + v.dump() + "`";
    case Value::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Value::value_t::null: return "null";
    // "sequence" and "map" match the wording of decode's "expected a sequence" and "expected a
    // record" errors.
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return v.type_name();
  }
}

}  // namespace detail

// error_handler_t::replace writes invalid UTF-8 in strings as replacement characters instead of
// throwing.
std::string dump_compact(const Value& v) { return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string dump_indented(const Value& v) { return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace mirla::json
