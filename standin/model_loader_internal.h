// What the three parts of the model loader share: the Loader class, which reads a model document
// (JSON) into the in-memory model, and its limits. model_loader.cc reads the document and its tree
// of nodes, model_loader_nodes.cc the sets, calendars, indices and data, model_loader_procedures.cc
// the procedures' arguments and bodies.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.h"

namespace standin {

using json = nlohmann::json;

// Sections may nest; this bounds the recursion over the document.
inline constexpr int kMaxNesting = 100;
// The system's tuples hold at most 32 elements.
inline constexpr std::size_t kMaxDimension = 32;
// Calendars keep the names of all their periods.
inline constexpr std::int64_t kMaxCalendarPeriods = 1000000;

// The way from the document's root to a value: list positions and object keys.
using PathStep = std::variant<std::size_t, std::string>;
using Path = std::vector<PathStep>;

// A name for messages: 'Name'.
inline std::string q(const Text& t) { return "'" + toUtf8(t) + "'"; }

class Loader {
 public:
  Loader(const std::string& text, std::string source, int& nextHandle)
      : text_(text), source_(std::move(source)), nextHandle_(nextHandle) {}

  std::unique_ptr<Model> run();

 private:
  struct Pending {
    const json* j;
    Path path;
    Node* node;
  };

  // Keeps the path of the value being read for messages.
  class Step {
   public:
    Step(Loader& l, PathStep s) : l_(l) { l_.path_.push_back(std::move(s)); }
    ~Step() { l_.path_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    Loader& l_;
  };

  // Throws a LoadError naming the source, the line and column of the value at the current path
  // (of its key when `atKey`) and `what`.
  [[noreturn]] void fail(const std::string& what, bool atKey = false) const;
  std::string prefix() const {
    return source_.empty() ? "Cannot load the model document: " : "Cannot load the model from '" + source_ + "': ";
  }

  Text name(const json& j, const char* key, const std::string& what) {
    const json* v = member(j, key);
    if (v == nullptr) fail(what + " has no \"" + key + "\"");
    Step s(*this, std::string(key));
    if (!v->is_string() || v->get_ref<const std::string&>().empty())
      fail("\"" + std::string(key) + "\" of " + what + " must be a non-empty text");
    return text(*v);
  }
  Text text(const json& v) {
    Text out;
    fromUtf8(v.get_ref<const std::string&>(), out);
    return out;
  }
  static const json* member(const json& j, const char* key) {
    const auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  }
  void allowKeys(const json& j, std::initializer_list<const char*> keys, const std::string& what) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = false;
      for (const char* k : keys) known = known || it.key() == k;
      if (!known) {
        Step s(*this, it.key());
        fail("unknown key \"" + it.key() + "\" in " + what, true);
      }
    }
  }
  bool flag(const json& j, const char* key, const std::string& what) {
    const json* v = member(j, key);
    if (v == nullptr) return false;
    Step s(*this, std::string(key));
    if (!v->is_boolean()) fail("\"" + std::string(key) + "\" of " + what + " must be true or false");
    return v->get<bool>();
  }
  const json& array(const json& j, const char* key, const std::string& what) {
    static const json empty = json::array();
    const json* v = member(j, key);
    if (v == nullptr) return empty;
    if (!v->is_array()) {
      Step s(*this, std::string(key));
      fail("\"" + std::string(key) + "\" of " + what + " must be a list");
    }
    return *v;
  }

  Node* newNode(int meType, const Text& declared, Node* parent, Node* library);
  void readAttributes(const json& j, Node& node, const std::string& what);
  void collect(const json& owner, Node* parent, Node* library, int depth);
  Identifier* newIdentifier(Node* node, IdKind kind);
  Identifier* lookup(const json& j, const char* key, const std::string& what, std::initializer_list<IdKind> kinds,
                     const std::string& expected);

  void loadSets();
  void loadCalendar(Pending& p);
  void loadIndices();
  void loadValueIdentifiers();
  void loadData(Identifier& id, const json& data);
  void loadProcedures();
  void readArgument(Procedure& proc, const json& j);
  void readAction(Procedure& proc, const json& j);
  int argumentIndex(const Procedure& proc, const Text& argName) const;
  std::string what(const Node* node) const;

  const std::string& text_;
  std::string source_;
  int& nextHandle_;
  Path path_;
  std::unique_ptr<Model> model_ = std::make_unique<Model>();
  std::vector<Pending> sets_, calendars_, indices_, values_, procedures_;
};

}  // namespace standin
