/*
 * Converts meeting records to and from JSON. Each record type has one describe() that walks its
 * fields, and three visitors do the work: TextOut writes text, TreeOut builds a JSON value and In
 * fills a record from a parsed element. Nested records and lists recurse through the same
 * visitors. Reading from a tree goes through its text, then the parser, then read_element_into,
 * where a single Failure and a single member stack serve all levels of the object. The templates
 * are defined here only, so the list at the end of the file instantiates them for other files.
 */
#include "meetings/record.h"

#include <algorithm>
#include <cmath>
#include <concepts>
#include <type_traits>

#include "common/json_text.h"
#include "common/strict_document.h"
#include "meetings/codes.h"
#include "meetings/record_document.h"

namespace meetings {
namespace {

namespace sj = common::strict_json;
using common::json_text::Layout;

// ---- The field tables: one per record, in declaration order ----
//
// Each table hands a visitor every field with its key; the writers, the tree
// builders and the reader walk the same table, so a field's name, place and
// presence rule are stated once.

enum class Presence {
  Required,      // a reader fails without it
  Optional,      // a reader gives the empty value without it; always written
  WhenPresent,   // as Optional, but a writer leaves it out while it holds nothing
};

struct Key {
  std::string_view name;
  Presence presence;
};

constexpr Key required(std::string_view name) { return {name, Presence::Required}; }
constexpr Key defaulted(std::string_view name) { return {name, Presence::Optional}; }
constexpr Key when_present(std::string_view name) { return {name, Presence::WhenPresent}; }

// Writers pass a const record and the reader a mutable one. Dropping the const before the
// comparison lets one describe() accept both.
template <typename R, typename T>
concept Is = std::same_as<std::remove_const_t<R>, T>;

// From here to Summary every field is defaulted, so even {} reads as valid notes. The records
// after that have required fields.
template <typename V, Is<Point> R>
void describe(V& v, R& r) {
  v(defaulted("text"), r.text);
  v(defaulted("refs"), r.refs);
}

template <typename V, Is<Topic> R>
void describe(V& v, R& r) {
  v(defaulted("title"), r.title);
  v(defaulted("points"), r.points);
  v(defaulted("refs"), r.refs);
}

template <typename V, Is<ActionItem> R>
void describe(V& v, R& r) {
  v(defaulted("task"), r.task);
  v(defaulted("owner"), r.owner);
  v(defaulted("due"), r.due);
  v(defaulted("refs"), r.refs);
  v(defaulted("done"), r.done);
}

template <typename V, Is<SpeakerGuess> R>
void describe(V& v, R& r) {
  v(defaulted("speakerId"), r.speaker_id);
  v(defaulted("name"), r.name);
  v(defaulted("evidence"), r.evidence);
  v(defaulted("ref"), r.ref);
}

template <typename V, Is<Summary> R>
void describe(V& v, R& r) {
  v(defaulted("title"), r.title);
  v(defaulted("overview"), r.overview);
  v(defaulted("highlights"), r.highlights);
  v(defaulted("decisions"), r.decisions);
  v(defaulted("actionItems"), r.action_items);
  v(defaulted("topics"), r.topics);
  v(defaulted("openQuestions"), r.open_questions);
  v(defaulted("speakerGuesses"), r.speaker_guesses);
  v(defaulted("namesHeard"), r.names_heard);
  v(defaulted("engine"), r.engine);
  v(defaulted("createdAtMs"), r.created_at_ms);
}

template <typename V, Is<Speaker> R>
void describe(V& v, R& r) {
  v(required("id"), r.id);
  v(defaulted("name"), r.name);
}

template <typename V, Is<Turn> R>
void describe(V& v, R& r) {
  v(required("speakerId"), r.speaker_id);
  v(required("start"), r.start);
  v(required("end"), r.end);
  v(defaulted("text"), r.text);
}

template <typename V, Is<ChatMessage> R>
void describe(V& v, R& r) {
  v(required("role"), r.role);
  v(required("content"), r.content);
  v(required("atMs"), r.at_ms);
}

template <typename V, Is<AudioDevice> R>
void describe(V& v, R& r) {
  v(required("id"), r.id);
  v(required("name"), r.name);
}

// The order of these lines is the key order of the written text, and also the order in which
// In::find expects keys; another order in a file still reads, with longer searches. A new field
// should be defaulted or when_present: as a required one it would make every file written before
// it unreadable. A file without "tags", by contrast, simply reads with an empty list.
template <typename V, Is<Meeting> R>
void describe(V& v, R& r) {
  v(required("id"), r.id);
  v(required("title"), r.title);
  v(required("createdAtMs"), r.created_at_ms);
  v(defaulted("durationSeconds"), r.duration_seconds);
  v(required("source"), r.source);
  v(when_present("sourceUrl"), r.source_url);
  v(when_present("sourceChannel"), r.source_channel);
  v(when_present("sourceDescription"), r.source_description);
  v(required("engine"), r.engine);
  v(defaulted("summaryEngine"), r.summary_engine);
  v(required("status"), r.status);
  v(defaulted("statusMessage"), r.status_message);
  v(required("speakers"), r.speakers);
  v(required("turns"), r.turns);
  v(defaulted("autoTitle"), r.auto_title);
  v(defaulted("summary"), r.summary);
  v(defaulted("chat"), r.chat);
  v(defaulted("tags"), r.tags);
  v(defaulted("updatedAtMs"), r.updated_at_ms);
  v(when_present("audioDevice"), r.audio_device);
}

// The name a reader's error gives each record.
template <typename R> constexpr std::string_view RECORD_NAME = "";
template <> constexpr std::string_view RECORD_NAME<Meeting> = "struct Meeting";
template <> constexpr std::string_view RECORD_NAME<Speaker> = "struct Speaker";
template <> constexpr std::string_view RECORD_NAME<Turn> = "struct Turn";
template <> constexpr std::string_view RECORD_NAME<ChatMessage> = "struct ChatMessage";
template <> constexpr std::string_view RECORD_NAME<AudioDevice> = "struct AudioDevice";
template <> constexpr std::string_view RECORD_NAME<Summary> = "struct Summary";
template <> constexpr std::string_view RECORD_NAME<Point> = "struct Point";
template <> constexpr std::string_view RECORD_NAME<Topic> = "struct Topic";
template <> constexpr std::string_view RECORD_NAME<ActionItem> = "struct ActionItem";
template <> constexpr std::string_view RECORD_NAME<SpeakerGuess> = "struct SpeakerGuess";

// A type counts as a record once it has a name above. The put, make and take overloads for records
// depend on this, so a new record needs a name, a describe() and a line in the instantiation list
// at the end.
template <typename T>
concept Record = !RECORD_NAME<T>.empty();

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Only an empty std::optional holds nothing. An optional that contains "" is still written, and so
// would an empty list be if it were marked WhenPresent.
template <typename T>
bool holds_nothing(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return !value.has_value();
  } else {
    return false;
  }
}

// ---- Writing text ----

class TextOut {
 public:
  explicit TextOut(common::json_text::Writer& w) : w_(w) {}

  template <typename T>
  void operator()(Key key, const T& value) {
    // Has to be decided before the key goes out, since a key already written needs a value after
    // it.
    if (key.presence == Presence::WhenPresent && holds_nothing(value)) return;
    w_.key(key.name);
    put(value);
  }

  void put(const std::string& s) { w_.value(std::string_view(s)); }
  void put(uint64_t n) { w_.value(n); }
  void put(double d) { w_.value(d); }  // not finite: null
  void put(bool b) { w_.value(b); }
  template <typename T>
  void put(const std::optional<T>& value) {
    if (value) {
      put(*value);
    } else {
      w_.null();
    }
  }
  template <typename T>
  void put(const std::vector<T>& list) {
    w_.begin_array();
    for (const auto& item : list) put(item);
    w_.end_array();
  }
  // describe() calls back into operator() for each field, which calls put() again, so nesting goes
  // as deep as the record does, all into the one writer.
  template <Record R>
  void put(const R& record) {
    w_.begin_object();
    describe(*this, record);
    w_.end_object();
  }

 private:
  common::json_text::Writer& w_;
};

template <typename R>
std::string render(const R& record, Layout layout) {
  common::json_text::Writer w(layout);
  TextOut(w).put(record);
  return std::move(w).take();
}

// ---- Building a value (sorted or in declaration order) ----

template <typename J>
class TreeOut {
 public:
  // With nlohmann::json as J the object sorts its keys by name; with ordered_json it keeps them in
  // the order describe() hands them over.
  explicit TreeOut(J& object) : object_(object) {}

  template <typename T>
  void operator()(Key key, const T& value) {
    if (key.presence == Presence::WhenPresent && holds_nothing(value)) return;
    object_[std::string(key.name)] = make(value);
  }

  static J make(const std::string& s) { return J(s); }
  static J make(uint64_t n) { return J(n); }
  // What the text shows of a double that is not finite: null.
  static J make(double d) { return std::isfinite(d) ? J(d) : J(nullptr); }
  static J make(bool b) { return J(b); }
  template <typename T>
  static J make(const std::optional<T>& value) {
    return value ? make(*value) : J(nullptr);
  }
  template <typename T>
  static J make(const std::vector<T>& list) {
    J out = J::array();
    for (const auto& item : list) out.push_back(make(item));
    return out;
  }
  template <Record R>
  static J make(const R& record) {
    J out = J::object();
    // A builder is bound to one object, so each nested record gets its own, unlike TextOut, which
    // goes on with itself.
    TreeOut<J> builder(out);
    describe(builder, record);
    return out;
  }

 private:
  J& object_;
};

// ---- Reading ----

// Reads one object's fields. The first failure is kept and ends the read;
// the levels it unwinds through note where it was (summary.actionItems[0].owner).
struct Failure {
  // Empty means that nothing has failed yet; the reader tests this text rather than a separate
  // flag.
  std::string what;
  std::string where;

  // The path grows from the inside out. For a bad owner in the first action item, `where` becomes
  // "owner", then "[0].owner" through at_item(0), then "actionItems[0].owner" and at last
  // "summary.actionItems[0].owner". A name before "[" takes no dot.
  void inside(std::string_view name) {
    if (where.empty()) {
      where = name;
    } else {
      where = std::string(name) + (where[0] == '[' ? "" : ".") + where;
    }
  }
  // With nothing noted further in, the index stands alone: a third turn without "end" gives
  // "missing field `end` at turns[2]".
  void at_item(size_t index) {
    where = "[" + std::to_string(index) + "]" + (where.empty() || where[0] == '[' ? "" : ".") + where;
  }
  std::string message() const { return where.empty() ? what : what + " at " + where; }
};

// Reads one object. The reader of a nested object puts its members on top of the same vector and
// takes them off when it is destroyed, so readers must end in the reverse order of their creation,
// as locals do.
class In {
 public:
  struct Member {
    // Key and value point into the parsed document, so the parser that owns it must outlive the
    // reader.
    std::string_view key;
    sj::Element value;
    bool used;
  };
  // The members of the objects being read, innermost last; one per read, so
  // reading allocates nothing once it has grown.
  using Members = std::vector<Member>;

  // Takes the object's members; a name given twice fails the read at once.
  In(simdjson::dom::object object, Failure& failure, Members& members)
      : failure_(failure), members_(members), base_(members.size()) {
    for (auto member : object) members_.push_back({member.key, member.value, false});
    count_ = members_.size() - base_;
    check_repeats();
  }
  ~In() { members_.resize(base_); }
  In(const In&) = delete;
  In& operator=(const In&) = delete;

  template <typename T>
  void operator()(Key key, T& field) {
    // describe() can't stop halfway, so after a failure its remaining calls fall through here and
    // the first message survives.
    if (!failure_.what.empty()) return;
    // The member's place, not a pointer: reading a nested record adds members.
    const size_t found = find(key.name);
    if (found == count_) {
      if (key.presence == Presence::Required) {
        failure_.what = "missing field `" + std::string(key.name) + "`";
      } else {
        // The record may hold values from an earlier read; without this, a field missing now would
        // keep the old one.
        clear(field);
      }
      return;
    }
    at(found).used = true;
    // The element is passed by value because a nested reader may make the vector grow and move
    // while this call still uses it.
    if (!take(at(found).value, field)) failure_.inside(key.name);
  }

  // After the record's fields: the values of keys that are not its own are
  // skipped, but may not repeat a key either.
  bool finish() {
    // Also passes on what the constructor or a field has already recorded, so a read counts as
    // successful only when finish() says so.
    if (!failure_.what.empty()) return false;
    for (size_t i = 0; i < count_; ++i) {
      Member& m = at(i);
      // Values that were read had their own keys checked by nested readers; only the skipped ones
      // still need a look. A repeated "a" inside an unknown member "extra" fails with "duplicate
      // field `a` at extra".
      if (m.used) continue;
      if (auto name = sj::first_repeated_member(m.value)) {
        failure_.what = "duplicate field `" + std::string(*name) + "`";
        failure_.inside(m.key);
        return false;
      }
    }
    return true;
  }

  bool take(sj::Element v, std::string& out) {
    auto s = sj::as_text(v);
    if (!s) return wrong(v, "a string");
    out.assign(*s);
    return true;
  }
  bool take(sj::Element v, uint64_t& out) {
    auto n = sj::as_unsigned(v);
    if (!n) return wrong(v, "an integer from 0 to 18446744073709551615");
    out = *n;
    return true;
  }
  bool take(sj::Element v, double& out) {
    auto d = sj::as_number(v);
    if (!d) return wrong(v, "a number");
    out = *d;
    return true;
  }
  bool take(sj::Element v, bool& out) {
    auto b = sj::as_bool(v);
    if (!b) return wrong(v, "true or false");
    out = *b;
    return true;
  }
  template <typename T>
  bool take(sj::Element v, std::optional<T>& out) {
    // The only overload that tests for null: it empties the field. Otherwise an existing value is
    // read into, which keeps its storage.
    if (sj::is_null(v)) {
      out.reset();
      return true;
    }
    if (!out) out.emplace();
    return take(v, *out);
  }
  template <typename T>
  bool take(sj::Element v, std::vector<T>& out) {
    simdjson::dom::array items;
    if (v.get(items) != simdjson::SUCCESS) return wrong(v, "a list");
    // Elements already there are read into, so their storage is reused.
    out.resize(items.size());
    size_t index = 0;
    for (sj::Element item : items) {
      // The index is added here and the list's own key by the caller, which is how "[2]" becomes
      // "turns[2]".
      if (!take(item, out[index])) {
        failure_.at_item(index);
        return false;
      }
      ++index;
    }
    return true;
  }
  template <Record R>
  bool take(sj::Element v, R& out) {
    simdjson::dom::object object;
    if (v.get(object) != simdjson::SUCCESS) return wrong(v, std::string(RECORD_NAME<R>));
    // Shares the failure and the member stack with this reader, so an error inside is seen here
    // without copying and ends the outer read too.
    In nested(object, failure_, members_);
    describe(nested, out);
    return nested.finish();
  }

 private:
  Member& at(size_t i) { return members_[base_ + i]; }

  // The place of the member of that name, or count_. The search starts after
  // the last member found: written records list their keys in the order
  // they are asked for.
  size_t find(std::string_view name) {
    // Goes round once from next_: with three members and next_ at 2 it looks at 2, 0, 1. When keys
    // come in table order, each search hits at its first comparison. A missing key costs a full
    // round and leaves next_ alone, so the following key is still found at once.
    for (size_t n = 0, i = next_; n < count_; ++n, i = i + 1 == count_ ? 0 : i + 1) {
      if (at(i).key == name) {
        next_ = i + 1 == count_ ? 0 : i + 1;
        return i;
      }
    }
    return count_;
  }

  // Records have at most twenty keys: more are compared in order.
  static constexpr size_t PAIRWISE_MEMBERS = 24;

  // Looks at all keys of the object, known or not. Up to 24 members are compared in pairs, at most
  // 276 comparisons and no allocation; larger objects are sorted, so that a file with very many
  // keys doesn't take quadratic time.
  void check_repeats() {
    std::optional<std::string_view> repeated;
    if (count_ <= PAIRWISE_MEMBERS) {
      for (size_t i = 1; i < count_ && !repeated; ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (at(j).key == at(i).key) {
            repeated = at(i).key;
            break;
          }
        }
      }
    } else {
      std::vector<std::string_view> names;
      // The names are copied out because sorting members_ itself would lose the order that find()
      // relies on.
      for (size_t i = 0; i < count_; ++i) names.push_back(at(i).key);
      std::sort(names.begin(), names.end());
      if (auto it = std::adjacent_find(names.begin(), names.end()); it != names.end()) repeated = *it;
    }
    if (repeated) failure_.what = "duplicate field `" + std::string(*repeated) + "`";
  }

  // A missing key's empty value, keeping the storage for the next read.
  static void clear(std::string& s) { s.clear(); }
  template <typename T>
  static void clear(std::vector<T>& list) {
    list.clear();
  }
  template <typename T>
  static void clear(std::optional<T>& value) {
    value.reset();
  }
  static void clear(uint64_t& n) { n = 0; }
  static void clear(double& d) { d = 0; }
  static void clear(bool& b) { b = false; }

  // Returns false so that a take() can return it directly; the callers add the place.
  bool wrong(sj::Element v, const std::string& expected) {
    failure_.what = "invalid type: " + sj::describe(v) + ", expected " + expected;
    return false;
  }

  Failure& failure_;
  Members& members_;
  // Where this object's members begin in the shared vector. With a meeting's 20 keys at 0 to 19,
  // its first speaker starts at 20, and so does the second, once the first has been taken off.
  const size_t base_;
  size_t count_ = 0;
  size_t next_ = 0;  // where the next search starts
};

}  // namespace

template <typename R>
std::string file_text(const R& record) {
  return render(record, Layout::Pretty);
}

template <typename R>
std::string compact_text(const R& record) {
  return render(record, Layout::Compact);
}

template <typename R>
nlohmann::json tree(const R& record) {
  return TreeOut<nlohmann::json>::make(record);
}

template <typename R>
nlohmann::ordered_json ordered(const R& record) {
  return TreeOut<nlohmann::ordered_json>::make(record);
}

// Reads into an existing record and reuses its strings and lists. On failure the record is left
// partly overwritten, so a caller must not use it then.
template <typename R>
common::Status read_element_into(sj::Element value, R& record) {
  simdjson::dom::object object;
  if (value.get(object) != simdjson::SUCCESS) {
    return common::Error(codes::INVALID_RECORD,
                         "invalid type: " + sj::describe(value) + ", expected " + std::string(RECORD_NAME<R>));
  }
  // Both must be declared before the reader, whose destructor still shrinks `members`.
  Failure failure;
  In::Members members;
  // Enough for the deepest case of known keys without growing: 20 of a meeting, 11 of its summary
  // and 5 of an action item make 36.
  members.reserve(64);
  In reader(object, failure, members);
  describe(reader, record);
  if (!reader.finish()) return common::Error(codes::INVALID_RECORD, failure.message());
  return common::ok_status();
}

template <typename R>
common::Result<R> read_element(sj::Element value) {
  // A fresh record for each call, so a failed read hands out only the error and never a
  // half-filled record.
  R record{};
  if (auto read = read_element_into(value, record); !read) return read.take_error();
  return record;
}

template <typename R>
common::Result<R> read_text(std::string_view text) {
  // Kept in a local until the read is done, as the root points into the parser's memory. The
  // record copies its texts and so may outlive it.
  auto parser = record_parser();
  auto root = parser.parse(text);
  if (!root) return root.take_error();
  return read_element<R>(*root);
}

template <typename R>
common::Result<R> read_tree(const nlohmann::json& value) {
  // The tree is read as its text: numbers keep their kind in it (a double is
  // written with a point or an exponent), and it has no repeated keys.
  std::string text;
  // dump() throws when a string in the tree isn't valid UTF-8; here that becomes an ordinary
  // failure.
  try {
    text = value.dump();
  } catch (const std::exception&) {
    return common::Error(codes::INVALID_RECORD, "a text that is not valid UTF-8");
  }
  return read_text<R>(text);
}

// Other files see only declarations of these templates and link against the instances made here.
// Using a record type that is not in the list fails at link time.
#define MEETINGS_RECORD_FUNCTIONS(R)                                  \
  template std::string file_text<R>(const R&);                       \
  template std::string compact_text<R>(const R&);                    \
  template nlohmann::json tree<R>(const R&);                         \
  template nlohmann::ordered_json ordered<R>(const R&);              \
  template common::Result<R> read_element<R>(sj::Element);           \
  template common::Status read_element_into<R>(sj::Element, R&);     \
  template common::Result<R> read_text<R>(std::string_view);         \
  template common::Result<R> read_tree<R>(const nlohmann::json&);

MEETINGS_RECORD_FUNCTIONS(Meeting)
MEETINGS_RECORD_FUNCTIONS(Speaker)
MEETINGS_RECORD_FUNCTIONS(Turn)
MEETINGS_RECORD_FUNCTIONS(ChatMessage)
MEETINGS_RECORD_FUNCTIONS(AudioDevice)
MEETINGS_RECORD_FUNCTIONS(Summary)
MEETINGS_RECORD_FUNCTIONS(Point)
MEETINGS_RECORD_FUNCTIONS(Topic)
MEETINGS_RECORD_FUNCTIONS(ActionItem)
MEETINGS_RECORD_FUNCTIONS(SpeakerGuess)

#undef MEETINGS_RECORD_FUNCTIONS

}  // namespace meetings
