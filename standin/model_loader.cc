// Loading a model document (JSON) into the in-memory model.
//
// Every fault is reported as a LoadError whose message names the source (file or inline document),
// the line and column of the offending value and what is wrong with it, naming the node involved.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <variant>

#include <nlohmann/json.hpp>

#include "model.h"

namespace standin {

namespace {

using json = nlohmann::json;

// Sections may nest; this bounds the recursion over the document.
constexpr int kMaxNesting = 100;
// The system's tuples hold at most 32 elements.
constexpr std::size_t kMaxDimension = 32;
// Calendars keep the names of all their periods.
constexpr std::int64_t kMaxCalendarPeriods = 1000000;

using PathStep = std::variant<std::size_t, std::string>;
using Path = std::vector<PathStep>;

// ---- Position of a value in the document text ------------------------------------------------

class Scanner {
 public:
  explicit Scanner(const std::string& s) : s_(s) {}

  // Byte offset of the value that `path` leads to in a well-formed document, or of the key of
  // its last step when `atKey`; npos if missing.
  std::size_t locate(const Path& path, bool atKey = false) {
    ws();
    for (std::size_t n = 0; n < path.size(); ++n) {
      const PathStep& step = path[n];
      if (p_ >= s_.size()) return std::string::npos;
      if (const auto* index = std::get_if<std::size_t>(&step)) {
        if (s_[p_] != '[') return std::string::npos;
        ++p_;
        for (std::size_t i = 0; i < *index; ++i) {
          if (!skipValue()) return std::string::npos;
          ws();
          if (p_ >= s_.size() || s_[p_] != ',') return std::string::npos;
          ++p_;
        }
        ws();
      } else {
        const std::string& key = std::get<std::string>(step);
        if (s_[p_] != '{') return std::string::npos;
        ++p_;
        for (;;) {
          ws();
          if (p_ >= s_.size() || s_[p_] != '"') return std::string::npos;
          const std::size_t start = p_;
          if (!skipString()) return std::string::npos;
          std::string found;
          try {
            found = json::parse(s_.substr(start, p_ - start)).get<std::string>();
          } catch (const json::exception&) {
            return std::string::npos;
          }
          ws();
          if (p_ >= s_.size() || s_[p_] != ':') return std::string::npos;
          ++p_;
          ws();
          if (found == key && atKey && n + 1 == path.size()) return start;
          if (found == key) break;
          if (!skipValue()) return std::string::npos;
          ws();
          if (p_ >= s_.size() || s_[p_] != ',') return std::string::npos;
          ++p_;
        }
      }
    }
    return p_;
  }

 private:
  void ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
  }
  bool skipString() {
    ++p_;
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '\\') ++p_;
      else if (c == '"') return true;
    }
    return false;
  }
  bool skipValue() {
    ws();
    if (p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '"') return skipString();
    if (c == '{' || c == '[') {
      std::size_t depth = 0;
      while (p_ < s_.size()) {
        const char d = s_[p_];
        if (d == '"') {
          if (!skipString()) return false;
          continue;
        }
        if (d == '{' || d == '[') {
          ++depth;
        } else if (d == '}' || d == ']') {
          if (--depth == 0) {
            ++p_;
            return true;
          }
        }
        ++p_;
      }
      return false;
    }
    while (p_ < s_.size() && s_[p_] != ',' && s_[p_] != '}' && s_[p_] != ']' && s_[p_] != ' ' && s_[p_] != '\n' &&
           s_[p_] != '\t' && s_[p_] != '\r') {
      ++p_;
    }
    return true;
  }

  const std::string& s_;
  std::size_t p_ = 0;
};

std::string lineColumn(const std::string& text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string q(const Text& t) { return "'" + toUtf8(t) + "'"; }

// ---- The loader -----------------------------------------------------------------------------------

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

  [[noreturn]] void fail(const std::string& what, bool atKey = false) const {
    std::string where;
    const std::size_t offset = Scanner(text_).locate(path_, atKey);
    if (offset != std::string::npos) where = lineColumn(text_, offset) + ": ";
    throw LoadError(prefix() + where + what);
  }
  std::string prefix() const {
    return source_.empty() ? "Cannot load the model document: " : "Cannot load the model from '" + source_ + "': ";
  }

  Text name(const json& j, const char* key, const std::string& what) {
    const json* v = member(j, key);
    if (v == nullptr) fail(what + " has no \"" + key + "\"");
    Step s(*this, std::string(key));
    if (!v->is_string() || v->get_ref<const std::string&>().empty()) fail("\"" + std::string(key) + "\" of " + what + " must be a non-empty text");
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

std::string Loader::what(const Node* node) const {
  static const std::map<int, const char*> kKinds = {
      {1, "set"},        {4, "index"},    {10, "parameter"}, {11, "element parameter"}, {12, "string parameter"},
      {20, "variable"},  {30, "constraint"}, {90, "model"},  {91, "section"},           {92, "library"},
      {100, "procedure"}};
  const auto it = kKinds.find(node->meType);
  std::string kind = it == kKinds.end() ? "node" : it->second;
  if (node->identifier != nullptr && node->identifier->kind == IdKind::Calendar) kind = "calendar";
  return kind + " " + q(node->qualified);
}

Node* Loader::newNode(int meType, const Text& declared, Node* parent, Node* library) {
  auto node = std::make_unique<Node>();
  node->handle = nextHandle_++;
  node->meType = meType;
  node->name = declared;
  node->qualified = library != nullptr ? library->name + L"::" + declared : declared;
  node->parent = parent;
  node->library = library;
  Node* raw = node.get();
  for (const Text& key : {raw->qualified, raw->name}) {
    if (model_->nodeByName.count(key) != 0) fail("the name " + q(key) + " is declared twice");
  }
  model_->nodeByName.emplace(raw->qualified, raw);
  model_->nodeByName.emplace(raw->name, raw);
  model_->nodeByHandle.emplace(raw->handle, raw);
  model_->nodes.push_back(std::move(node));
  if (parent != nullptr) parent->children.push_back(raw);
  return raw;
}

void Loader::readAttributes(const json& j, Node& node, const std::string& what) {
  const json* attrs = member(j, "attributes");
  if (attrs == nullptr) return;
  Step s(*this, std::string("attributes"));
  if (!attrs->is_object()) fail("\"attributes\" of " + what + " must be an object of texts by attribute number");
  for (auto it = attrs->begin(); it != attrs->end(); ++it) {
    Step a(*this, it.key());
    const std::string& key = it.key();
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(key.c_str(), &end, 10);
    if (key.empty() || *end != '\0' || errno != 0 || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max()) {
      fail("attribute key \"" + key + "\" of " + what + " is not an attribute number");
    }
    if (!it->is_string()) fail("attribute " + key + " of " + what + " must be a text");
    node.attributes[static_cast<int>(number)] = text(*it);
  }
}

Identifier* Loader::newIdentifier(Node* node, IdKind kind) {
  auto id = std::make_unique<Identifier>();
  id->name = node->qualified;
  id->kind = kind;
  id->meType = node->meType;
  Identifier* raw = id.get();
  model_->identifiers.push_back(std::move(id));
  model_->identifierByName.emplace(node->qualified, raw);
  model_->identifierByName.emplace(node->name, raw);
  node->identifier = raw;
  return raw;
}

void Loader::collect(const json& owner, Node* parent, Node* library, int depth) {
  const json& children = array(owner, "children", what(parent));
  if (children.empty()) return;
  Step c(*this, std::string("children"));
  if (depth > kMaxNesting) fail("sections are nested more than " + std::to_string(kMaxNesting) + " deep");
  for (std::size_t i = 0; i < children.size(); ++i) {
    Step s(*this, i);
    const json& j = children[i];
    if (!j.is_object()) fail("a node of " + what(parent) + " must be an object");
    const json* kindValue = member(j, "kind");
    if (kindValue == nullptr || !kindValue->is_string()) fail("a node of " + what(parent) + " has no \"kind\" text");
    const std::string kind = kindValue->get<std::string>();

    if (kind == "ref") {
      allowKeys(j, {"kind", "name"}, "a ref node");
      const Text target = name(j, "name", "a ref node");
      Node* earlier = nullptr;
      for (Node* sibling : parent->children) {
        if (sibling->name == target) earlier = sibling;
      }
      if (earlier == nullptr) fail("ref " + q(target) + " names no earlier node of " + what(parent));
      parent->children.push_back(earlier);
      continue;
    }

    static const std::map<std::string, int> kMeTypes = {
        {"section", 91},          {"set", 1},          {"calendar", 1},  {"index", 4},        {"parameter", 10},
        {"elementParameter", 11}, {"stringParameter", 12}, {"variable", 20}, {"constraint", 30}, {"procedure", 100}};
    const auto type = kMeTypes.find(kind);
    if (type == kMeTypes.end()) {
      Step k(*this, std::string("kind"));
      fail("unknown node kind \"" + kind + "\"");
    }
    Node* node = newNode(type->second, name(j, "name", "a " + kind + " node"), parent, library);
    const std::string w = what(node);
    Pending pending{&j, path_, node};

    if (kind == "section") {
      allowKeys(j, {"kind", "name", "children", "attributes"}, w);
      readAttributes(j, *node, w);
      collect(j, node, library, depth + 1);
    } else if (kind == "set") {
      allowKeys(j, {"kind", "name", "elements", "subsetOf", "readOnly", "attributes"}, w);
      newIdentifier(node, IdKind::Set);
      sets_.push_back(pending);
    } else if (kind == "calendar") {
      allowKeys(j, {"kind", "name", "begin", "end", "unit", "format", "attributes"}, w);
      newIdentifier(node, IdKind::Calendar);
      calendars_.push_back(pending);
    } else if (kind == "index") {
      allowKeys(j, {"kind", "name", "set", "attributes"}, w);
      newIdentifier(node, IdKind::Index);
      indices_.push_back(pending);
    } else if (kind == "procedure") {
      allowKeys(j, {"kind", "name", "arguments", "body", "result", "attributes"}, w);
      auto proc = std::make_unique<Procedure>();
      proc->name = node->qualified;
      node->procedure = proc.get();
      model_->procedureByName.emplace(node->qualified, proc.get());
      model_->procedureByName.emplace(node->name, proc.get());
      model_->procedures.push_back(std::move(proc));
      procedures_.push_back(pending);
    } else {
      IdKind idKind = IdKind::NumericParameter;
      if (kind == "parameter") {
        allowKeys(j, {"kind", "name", "indices", "storage", "default", "data", "attributes"}, w);
      } else if (kind == "elementParameter") {
        allowKeys(j, {"kind", "name", "indices", "range", "data", "attributes"}, w);
        idKind = IdKind::ElementParameter;
      } else if (kind == "stringParameter") {
        allowKeys(j, {"kind", "name", "indices", "default", "data", "attributes"}, w);
        idKind = IdKind::StringParameter;
      } else {
        allowKeys(j, {"kind", "name", "indices", "default", "data", "attributes"}, w);
        idKind = kind == "variable" ? IdKind::Variable : IdKind::Constraint;
      }
      newIdentifier(node, idKind);
      values_.push_back(pending);
    }
    if (kind != "section") readAttributes(j, *node, w);
  }
}

Identifier* Loader::lookup(const json& j, const char* key, const std::string& w, std::initializer_list<IdKind> kinds,
                           const std::string& expected) {
  const Text target = name(j, key, w);
  Step s(*this, std::string(key));
  Identifier* id = model_->findIdentifier(target);
  if (id == nullptr) fail("\"" + std::string(key) + "\" of " + w + " names " + q(target) + ", which is not declared");
  for (IdKind k : kinds) {
    if (id->kind == k) return id;
  }
  fail("\"" + std::string(key) + "\" of " + w + " names " + q(target) + ", which is not " + expected);
}

void Loader::loadCalendar(Pending& p) {
  const json& j = *p.j;
  Identifier& cal = *p.node->identifier;
  const std::string w = what(p.node);
  auto info = std::make_unique<Calendar>();
  const json* unit = member(j, "unit");
  if (unit == nullptr) fail(w + " has no \"unit\"");
  {
    Step s(*this, std::string("unit"));
    if (!unit->is_string() || !parseCalendarUnit(unit->get<std::string>(), info->unit)) {
      fail("\"unit\" of " + w + " must be one of year, month, day, hour, minute, second");
    }
  }
  info->format = defaultCalendarFormat(info->unit);
  if (const json* f = member(j, "format")) {
    Step s(*this, std::string("format"));
    if (!f->is_string() || f->get_ref<const std::string&>().empty()) fail("\"format\" of " + w + " must be a non-empty text");
    info->format = f->get<std::string>();
  }
  DateParts begin, end;
  for (auto [key, date] : {std::pair<const char*, DateParts*>{"begin", &begin}, {"end", &end}}) {
    const json* v = member(j, key);
    if (v == nullptr) fail(w + " has no \"" + key + "\"");
    Step s(*this, std::string(key));
    if (!v->is_string() || !parseDateText(v->get<std::string>(), *date)) {
      fail("\"" + std::string(key) + "\" of " + w + " must be a valid date such as \"2024-01-31\" or \"2024-01-31 18:00\"");
    }
  }
  info->first = periodIndex(info->unit, begin);
  const std::int64_t last = periodIndex(info->unit, end);
  if (last < info->first) {
    Step s(*this, std::string("end"));
    fail("\"end\" of " + w + " lies before its \"begin\"");
  }
  info->count = last - info->first + 1;
  if (info->count > kMaxCalendarPeriods) {
    fail(w + " has " + std::to_string(info->count) + " periods; at most " + std::to_string(kMaxCalendarPeriods) +
         " are supported");
  }
  cal.names = std::make_unique<ElementNames>();
  for (std::int64_t i = 0; i < info->count; ++i) {
    const std::string periodName = formatPeriod(info->format, periodStart(info->unit, info->first + i));
    if (periodName.empty()) {
      Step s(*this, std::string("format"));
      fail("\"format\" of " + w + " gives an empty element name");
    }
    const Text wide = fromUtf8OrReplace(periodName);
    if (cal.names->find(wide) != 0) {
      Step s(*this, std::string("format"));
      fail("\"format\" of " + w + " gives the name " + q(wide) + " to two periods");
    }
    cal.members.add(cal.names->add(wide));
  }
  cal.calendar = std::move(info);
}

void Loader::loadSets() {
  // Calendars are root sets; load them first so that subsets of calendars find their elements.
  for (Pending& p : calendars_) {
    path_ = p.path;
    Identifier& cal = *p.node->identifier;
    cal.root = &cal;
    cal.ormixType = 1;
    cal.storage = 3;
    cal.readOnly = true;
    loadCalendar(p);
  }
  for (Pending& p : sets_) {
    path_ = p.path;
    Identifier& set = *p.node->identifier;
    const std::string w = what(p.node);
    set.storage = 3;
    set.readOnly = flag(*p.j, "readOnly", w);
    if (member(*p.j, "subsetOf") != nullptr) {
      set.superset = lookup(*p.j, "subsetOf", w, {IdKind::Set, IdKind::Calendar}, "a set or calendar");
    }
  }
  // Roots, with cycles of subsetOf refused; then fill the sets from the roots down.
  std::vector<std::pair<int, Pending*>> byDepth;
  for (Pending& p : sets_) {
    path_ = p.path;
    Identifier& set = *p.node->identifier;
    Identifier* root = &set;
    int depth = 0;
    while (root->superset != nullptr) {
      root = root->superset;
      if (++depth > static_cast<int>(sets_.size())) {
        Step s(*this, std::string("subsetOf"));
        fail("\"subsetOf\" of " + what(p.node) + " makes a cycle of subsets");
      }
    }
    set.root = root;
    set.ormixType = set.superset == nullptr ? 1 : 2;
    byDepth.emplace_back(depth, &p);
  }
  std::stable_sort(byDepth.begin(), byDepth.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [depth, p] : byDepth) {
    path_ = p->path;
    Identifier& set = *p->node->identifier;
    const std::string w = what(p->node);
    if (set.superset == nullptr) set.names = std::make_unique<ElementNames>();
    else set.superset->subsets.push_back(&set);
    const json& elements = array(*p->j, "elements", w);
    Step e(*this, std::string("elements"));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      Step s(*this, i);
      if (!elements[i].is_string() || elements[i].get_ref<const std::string&>().empty()) {
        fail("the elements of " + w + " must be non-empty texts");
      }
      const Text element = text(elements[i]);
      int number;
      if (set.superset == nullptr) {
        number = set.names->add(element);
      } else {
        number = memberElement(*set.superset, element);
        if (number == 0) fail("element " + q(element) + " of " + w + " is not in set " + q(set.superset->name));
      }
      if (!set.members.add(number)) fail("element " + q(element) + " is listed twice in " + w);
    }
  }
}

void Loader::loadIndices() {
  for (Pending& p : indices_) {
    path_ = p.path;
    Identifier& index = *p.node->identifier;
    index.set = lookup(*p.j, "set", what(p.node), {IdKind::Set, IdKind::Calendar}, "a set or calendar");
    index.root = index.set->root;
    index.ormixType = 60;
    index.storage = 3;
  }
}

void Loader::loadValueIdentifiers() {
  for (Pending& p : values_) {
    path_ = p.path;
    const json& j = *p.j;
    Identifier& id = *p.node->identifier;
    const std::string w = what(p.node);
    const json& indices = array(j, "indices", w);
    {
      Step s(*this, std::string("indices"));
      if (indices.size() > kMaxDimension) fail(w + " has more than " + std::to_string(kMaxDimension) + " indices");
      for (std::size_t k = 0; k < indices.size(); ++k) {
        Step e(*this, k);
        if (!indices[k].is_string()) fail("the indices of " + w + " must be names of indices");
        const Text indexName = text(indices[k]);
        Identifier* index = model_->findIdentifier(indexName);
        if (index == nullptr || index->kind != IdKind::Index) fail("index " + q(indexName) + " of " + w + " is not declared as an index");
        for (const Identifier* other : id.indices) {
          if (other == index) fail("index " + q(indexName) + " is used twice by " + w);
        }
        id.indices.push_back(index);
      }
    }
    switch (id.kind) {
      case IdKind::NumericParameter: {
        id.ormixType = 30;
        id.storage = 1;
        if (const json* storage = member(j, "storage")) {
          Step s(*this, std::string("storage"));
          if (*storage == "integer") id.storage = 2;
          else if (*storage != "double") fail("\"storage\" of " + w + " must be \"double\" or \"integer\"");
        }
        break;
      }
      case IdKind::ElementParameter:
        id.ormixType = 31;
        id.storage = 3;
        id.range = lookup(j, "range", w, {IdKind::Set, IdKind::Calendar}, "a set or calendar");
        break;
      case IdKind::StringParameter:
        id.ormixType = 32;
        id.storage = 4;
        break;
      default:
        id.ormixType = id.kind == IdKind::Variable ? 40 : 51;
        id.storage = 1;
        break;
    }
    if (const json* def = member(j, "default")) {
      Step s(*this, std::string("default"));
      if (id.storage == 4) {
        if (!def->is_string()) fail("\"default\" of " + w + " must be a text");
        id.textDefault = text(*def);
      } else {
        if (!def->is_number()) fail("\"default\" of " + w + " must be a number");
        id.numericDefault = def->get<double>();
        if (id.storage == 2 && (id.numericDefault != std::trunc(id.numericDefault) || std::fabs(id.numericDefault) > 2147483647.0)) {
          fail("\"default\" of " + w + " must be a whole number within the 32-bit range");
        }
      }
    }
    id.store = std::make_unique<ValueStore>(id.dimension(), id.storage == 4);
    for (const Identifier* index : id.indices) id.seenRemovals.push_back(index->set->members.removals());
    if (id.range != nullptr) id.seenRemovals.push_back(id.range->members.removals());
    if (const json* data = member(j, "data")) loadData(id, *data);
  }
}

void Loader::loadData(Identifier& id, const json& data) {
  const std::string w = what(model_->nodeByName.at(id.name));
  Step d(*this, std::string("data"));
  if (!data.is_array()) fail("\"data\" of " + w + " must be a list of [tuple, value] pairs");
  const std::size_t dim = id.indices.size();
  std::vector<std::int32_t> tuple(dim);
  for (std::size_t i = 0; i < data.size(); ++i) {
    Step s(*this, i);
    const json& entry = data[i];
    if (!entry.is_array() || entry.size() != 2) fail("an entry of the data of " + w + " must be a pair [tuple, value]");
    {
      Step t(*this, std::size_t{0});
      const json& names = entry[0];
      if (!names.is_array() || names.size() != dim) {
        fail("a tuple of the data of " + w + " must list " + std::to_string(dim) + " element name(s)");
      }
      for (std::size_t k = 0; k < dim; ++k) {
        Step e(*this, k);
        if (!names[k].is_string()) fail("a tuple of the data of " + w + " must list element names");
        const Text element = text(names[k]);
        Identifier& set = *id.indices[k]->set;
        tuple[k] = memberElement(set, element);
        if (tuple[k] == 0) {
          fail("element " + q(element) + " in the data of " + w + " is not in set " + q(set.name) + " (index " +
               q(id.indices[k]->name) + ")");
        }
      }
    }
    Step v(*this, std::size_t{1});
    const json& value = entry[1];
    if (id.store->find(tuple.data()) != ValueStore::npos) fail("the data of " + w + " gives a value twice for one tuple");
    switch (id.storage) {
      case 4: {
        if (!value.is_string()) fail("a value of " + w + " must be a text");
        Text t = text(value);
        if (t != id.textDefault) id.store->putText(tuple.data(), std::move(t));
        break;
      }
      case 3: {
        if (!value.is_string()) fail("a value of " + w + " must be an element name of set " + q(id.range->name));
        const Text element = text(value);
        if (element.empty()) break;  // no element: the default
        const int e = memberElement(*id.range, element);
        if (e == 0) fail("value " + q(element) + " of " + w + " is not in set " + q(id.range->name));
        id.store->putNumber(tuple.data(), e);
        break;
      }
      default: {
        if (!value.is_number()) fail("a value of " + w + " must be a number");
        const double x = value.get<double>();
        if (id.storage == 2 && (x != std::trunc(x) || std::fabs(x) > 2147483647.0)) {
          fail("a value of " + w + " must be a whole number within the 32-bit range");
        }
        if (x != id.numericDefault) id.store->putNumber(tuple.data(), x);
        break;
      }
    }
  }
}

int Loader::argumentIndex(const Procedure& proc, const Text& argName) const {
  for (std::size_t i = 0; i < proc.arguments.size(); ++i) {
    if (proc.arguments[i].name == argName) return static_cast<int>(i);
  }
  return -1;
}

void Loader::readArgument(Procedure& proc, const json& j) {
  const std::string w = "an argument of procedure " + q(proc.name);
  if (!j.is_object()) fail(w + " must be an object");
  allowKeys(j, {"name", "storage", "mode", "optional", "range"}, w);
  Argument arg;
  arg.name = name(j, "name", w);
  const std::string aw = "argument " + q(arg.name) + " of procedure " + q(proc.name);
  if (argumentIndex(proc, arg.name) >= 0) fail(aw + " is declared twice");
  static const std::map<std::string, int> kStorage = {{"double", 1}, {"integer", 2}, {"element", 3}, {"string", 4}};
  const json* storage = member(j, "storage");
  if (storage == nullptr) fail(aw + " has no \"storage\"");
  {
    Step s(*this, std::string("storage"));
    const auto it = storage->is_string() ? kStorage.find(storage->get<std::string>()) : kStorage.end();
    if (it == kStorage.end()) fail("\"storage\" of " + aw + " must be one of double, integer, element, string");
    arg.storage = it->second;
  }
  int modeBits = 0x10;
  if (const json* mode = member(j, "mode")) {
    Step s(*this, std::string("mode"));
    static const std::map<std::string, int> kModes = {{"input", 0x10}, {"output", 0x20}, {"inout", 0x30}, {"none", 0}};
    const auto it = mode->is_string() ? kModes.find(mode->get<std::string>()) : kModes.end();
    if (it == kModes.end()) fail("\"mode\" of " + aw + " must be one of input, output, inout, none");
    modeBits = it->second;
  }
  arg.optional = flag(j, "optional", aw);
  static constexpr int kKinds[] = {0, 1, 2, 2, 4};
  arg.word = kKinds[arg.storage] | modeBits | (arg.optional ? 0x80 : 0);

  auto data = std::make_unique<Identifier>();
  data->name = arg.name;
  data->isArgument = true;
  data->storage = arg.storage;
  switch (arg.storage) {
    case 3:
      data->kind = IdKind::ElementParameter;
      data->ormixType = 31;
      data->meType = 11;
      data->range = lookup(j, "range", aw, {IdKind::Set, IdKind::Calendar}, "a set or calendar");
      data->seenRemovals.push_back(data->range->members.removals());
      break;
    case 4:
      data->kind = IdKind::StringParameter;
      data->ormixType = 32;
      data->meType = 12;
      break;
    default:
      data->kind = IdKind::NumericParameter;
      data->ormixType = 30;
      data->meType = 10;
      break;
  }
  if (arg.storage != 3 && member(j, "range") != nullptr) fail("only element arguments take a \"range\"; " + aw + " does not");
  data->store = std::make_unique<ValueStore>(0, arg.storage == 4);
  arg.data = std::move(data);
  proc.arguments.push_back(std::move(arg));
}

void Loader::readAction(Procedure& proc, const json& j) {
  const std::string w = "an action of procedure " + q(proc.name);
  if (!j.is_object()) fail(w + " must be an object");
  Action action;
  auto argumentNamed = [&](const char* key, std::initializer_list<int> storages, const std::string& expected) {
    const Text argName = name(j, key, w);
    Step s(*this, std::string(key));
    const int index = argumentIndex(proc, argName);
    if (index < 0) fail("\"" + std::string(key) + "\" of " + w + " names " + q(argName) + ", which is not an argument");
    for (int st : storages) {
      if (proc.arguments[static_cast<std::size_t>(index)].storage == st) return index;
    }
    fail("argument " + q(argName) + " of procedure " + q(proc.name) + " is not " + expected);
  };
  // What a value side of an action names: an argument of the procedure (arguments win over model
  // identifiers of the same name) or a scalar identifier. The class is 1 numeric, 3 element, 4 text.
  struct Side {
    int argument = -1;
    Identifier* identifier = nullptr;
    int valueClass = 1;
    const Identifier* range = nullptr;  // element sides: the range set
  };
  auto side = [&](const char* key, bool writing) {
    Side out;
    const Text target = name(j, key, w);
    const int index = argumentIndex(proc, target);
    if (index >= 0) {
      Step s(*this, std::string(key));
      const Argument& a = proc.arguments[static_cast<std::size_t>(index)];
      if (writing && (a.word & 0x20) == 0) {
        fail("\"" + std::string(key) + "\" of " + w + " names argument " + q(target) +
             ", which is no output or inout argument");
      }
      out.argument = index;
      out.valueClass = a.storage == 2 ? 1 : a.storage;
      out.range = a.data->range;
      return out;
    }
    Identifier* id = lookup(j, key, w,
                            {IdKind::NumericParameter, IdKind::Variable, IdKind::Constraint, IdKind::ElementParameter,
                             IdKind::StringParameter},
                            writing ? "an output argument or a scalar identifier" : "an argument or a scalar identifier");
    if (!id->indices.empty()) {
      Step s(*this, std::string(key));
      fail("\"" + std::string(key) + "\" of " + w + " names " + q(id->name) + ", which is not a scalar");
    }
    out.identifier = id;
    out.valueClass = id->kind == IdKind::ElementParameter ? 3 : id->kind == IdKind::StringParameter ? 4 : 1;
    out.range = id->range;
    return out;
  };
  static const char* const kClassNames[] = {"", "numeric", "", "element", "string"};
  if (member(j, "store") != nullptr) {
    allowKeys(j, {"store", "into"}, w);
    action.kind = Action::Store;
    const Side from = side("store", false);
    const Side to = side("into", true);
    if (from.valueClass != to.valueClass) {
      Step s(*this, std::string("into"));
      fail("\"into\" of " + w + " is " + kClassNames[to.valueClass] + ", but \"store\" gives a " +
           kClassNames[from.valueClass] + " value");
    }
    if (from.valueClass == 3 && from.range->root != to.range->root) {
      Step s(*this, std::string("into"));
      fail("\"into\" of " + w + " names " + q(to.identifier != nullptr ? to.identifier->name
                                                                           : proc.arguments[static_cast<std::size_t>(to.argument)].name) +
           ", whose range is not drawn from the set of the argument");
    }
    action.argument = from.argument;
    action.source = from.identifier;
    action.targetArgument = to.argument;
    action.target = to.identifier;
  } else if (member(j, "sum") != nullptr) {
    allowKeys(j, {"sum", "into"}, w);
    action.kind = Action::Sum;
    action.source = lookup(j, "sum", w, {IdKind::NumericParameter, IdKind::Variable, IdKind::Constraint},
                           "a numeric parameter, variable or constraint");
    const Side to = side("into", true);
    if (to.valueClass != 1) {
      Step s(*this, std::string("into"));
      fail("\"into\" of " + w + " must name a numeric output argument or scalar");
    }
    action.targetArgument = to.argument;
    action.target = to.identifier;
  } else if (member(j, "scale") != nullptr) {
    allowKeys(j, {"scale", "by"}, w);
    action.kind = Action::Scale;
    const Text scaled = name(j, "scale", w);
    const int index = argumentIndex(proc, scaled);
    if (index >= 0) {
      Step s(*this, std::string("scale"));
      const Argument& a = proc.arguments[static_cast<std::size_t>(index)];
      if ((a.word & 0x20) == 0 || (a.storage != 1 && a.storage != 2)) {
        fail("\"scale\" of " + w + " names argument " + q(scaled) + ", which is no numeric output or inout argument");
      }
      action.targetArgument = index;
    } else {
      action.target = lookup(j, "scale", w, {IdKind::NumericParameter, IdKind::Variable, IdKind::Constraint},
                             "a numeric parameter, variable or constraint");
    }
    const json* by = member(j, "by");
    if (by == nullptr) fail(w + " has no \"by\"");
    if (by->is_number()) {
      action.factor = by->get<double>();
    } else {
      action.argument = argumentNamed("by", {1, 2}, "a numeric argument");
    }
  } else if (const json* sleep = member(j, "sleep")) {
    allowKeys(j, {"sleep"}, w);
    action.kind = Action::Sleep;
    Step s(*this, std::string("sleep"));
    if (!sleep->is_number_integer() || sleep->get<std::int64_t>() < 0 || sleep->get<std::int64_t>() > 3600000) {
      fail("\"sleep\" of " + w + " must be a number of milliseconds from 0 to 3600000");
    }
    action.milliseconds = sleep->get<int>();
  } else if (const json* code = member(j, "fail")) {
    allowKeys(j, {"fail", "message"}, w);
    action.kind = Action::Fail;
    {
      Step s(*this, std::string("fail"));
      if (!code->is_number_integer() || code->get<std::int64_t>() < std::numeric_limits<int>::min() ||
          code->get<std::int64_t>() > std::numeric_limits<int>::max()) {
        fail("\"fail\" of " + w + " must be an error code (a whole number)");
      }
      action.code = code->get<int>();
    }
    action.message = L"Procedure " + quote(proc.name) + L" failed";
    if (const json* message = member(j, "message")) {
      Step s(*this, std::string("message"));
      if (!message->is_string()) fail("\"message\" of " + w + " must be a text");
      action.message = text(*message);
    }
  } else {
    fail(w + " must have one of the keys store, sum, scale, sleep, fail");
  }
  proc.body.push_back(std::move(action));
}

void Loader::loadProcedures() {
  for (Pending& p : procedures_) {
    path_ = p.path;
    Procedure& proc = *p.node->procedure;
    const std::string w = what(p.node);
    const json& arguments = array(*p.j, "arguments", w);
    {
      Step a(*this, std::string("arguments"));
      for (std::size_t i = 0; i < arguments.size(); ++i) {
        Step s(*this, i);
        readArgument(proc, arguments[i]);
      }
    }
    const json& body = array(*p.j, "body", w);
    {
      Step b(*this, std::string("body"));
      for (std::size_t i = 0; i < body.size(); ++i) {
        Step s(*this, i);
        readAction(proc, body[i]);
      }
    }
    if (const json* result = member(*p.j, "result")) {
      if (result->is_string()) {
        proc.resultIdentifier = lookup(*p.j, "result", w, {IdKind::NumericParameter, IdKind::Variable, IdKind::Constraint},
                                       "a numeric parameter, variable or constraint");
        if (!proc.resultIdentifier->indices.empty()) {
          Step s(*this, std::string("result"));
          fail("\"result\" of " + w + " names " + q(proc.resultIdentifier->name) + ", which is not a scalar");
        }
      } else {
        Step s(*this, std::string("result"));
        if (!result->is_number_integer() || result->get<std::int64_t>() < std::numeric_limits<int>::min() ||
            result->get<std::int64_t>() > std::numeric_limits<int>::max()) {
          fail("\"result\" of " + w + " must be a whole number or the name of a scalar numeric identifier");
        }
        proc.result = result->get<int>();
      }
    }
  }
}

std::unique_ptr<Model> Loader::run() {
  if (text_.find_first_not_of(" \t\r\n") == std::string::npos) throw LoadError(prefix() + "the document is empty");
  json doc;
  try {
    doc = json::parse(text_);
  } catch (const json::parse_error& e) {
    std::string message = e.what();
    const auto close = message.find("] ");
    if (message.rfind("[json.exception", 0) == 0 && close != std::string::npos) message.erase(0, close + 2);
    throw LoadError(prefix() + message);
  }
  if (!doc.is_object()) throw LoadError(prefix() + "the document must be a JSON object");
  allowKeys(doc, {"name", "exposed", "children", "libraries", "attributes"}, "the model document");

  Text modelName = L"Model";
  if (member(doc, "name") != nullptr) modelName = name(doc, "name", "the model document");
  Node* root = newNode(90, modelName, nullptr, nullptr);
  model_->roots.push_back(root);
  readAttributes(doc, *root, what(root));
  collect(doc, root, nullptr, 0);

  const json& libraries = array(doc, "libraries", "the model document");
  {
    Step l(*this, std::string("libraries"));
    for (std::size_t i = 0; i < libraries.size(); ++i) {
      Step s(*this, i);
      const json& lib = libraries[i];
      if (!lib.is_object()) fail("a library must be an object");
      allowKeys(lib, {"name", "hidden", "children", "attributes"}, "a library");
      Node* node = newNode(92, name(lib, "name", "a library"), nullptr, nullptr);
      node->hidden = flag(lib, "hidden", what(node));
      model_->roots.push_back(node);
      readAttributes(lib, *node, what(node));
      collect(lib, node, node, 0);
    }
  }

  loadSets();
  loadIndices();
  loadValueIdentifiers();
  loadProcedures();

  path_.clear();
  if (member(doc, "exposed") != nullptr) {
    model_->exposed = lookup(doc, "exposed", "the model document", {IdKind::Set}, "a set");
  }
  return std::move(model_);
}

}  // namespace

std::unique_ptr<Model> loadModel(const Text& projectText, int& nextHandle) {
  const std::size_t first = projectText.find_first_not_of(L" \t\r\n");
  if (first != Text::npos && projectText[first] == L'{') {
    const std::string text = toUtf8(projectText);
    return Loader(text, "", nextHandle).run();
  }
  const std::string path = toUtf8(projectText);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw LoadError("Cannot load the model from '" + path + "': the file cannot be read (" + std::strerror(errno) + ")");
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw LoadError("Cannot load the model from '" + path + "': the file cannot be read");
  const std::string text = content.str();
  return Loader(text, path, nextHandle).run();
}

}  // namespace standin
