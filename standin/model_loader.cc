// Loading a model document (JSON) into the in-memory model: the document, its tree of sections,
// libraries and nodes, and the place of a faulty value in the text.
//
// Every fault is reported as a LoadError whose message names the source (file or inline document),
// the line and column of the offending value and what is wrong with it, naming the node involved.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "model_loader_internal.h"

namespace standin {

namespace {

// ---- Position of a value in the document text ------------------------------------------------

class Scanner {
 public:
  // Holds a reference, so the text must outlive the scanner; p_ only moves forward, so each
  // scanner serves one walk.
  explicit Scanner(const std::string& s) : s_(s) {}

  // Byte offset of the value that `path` leads to in a well-formed document, or of the key of
  // its last step when `atKey`; npos if missing.
  std::size_t locate(const Path& path, bool atKey = false) {
    // Walks the raw text step by step along the path, independently of the parsed tree.
    ws();
    for (std::size_t n = 0; n < path.size(); ++n) {
      const PathStep& step = path[n];
      if (p_ >= s_.size()) return std::string::npos;
      if (const auto* index = std::get_if<std::size_t>(&step)) {
        if (s_[p_] != '[') return std::string::npos;
        ++p_;
        // A list step skips `index` earlier items and their commas: for path children, 2 over [a,
        // b, c] it skips a and b and stops at c.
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
            // The raw key is decoded as a JSON string so a key written with escapes still matches
            // the plain key in the path.
            found = json::parse(s_.substr(start, p_ - start)).get<std::string>();
          } catch (const json::exception&) {
            return std::string::npos;
          }
          ws();
          if (p_ >= s_.size() || s_[p_] != ':') return std::string::npos;
          ++p_;
          ws();
          // With atKey, the last step answers with the offset of the key's opening quote rather
          // than its value, which is where unknown-key messages point.
          if (found == key && atKey && n + 1 == path.size()) return start;
          if (found == key) break;
          // Another key: skip its value and the comma; meeting the closing brace instead gives
          // npos.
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
  // Starts on the opening quote; a backslash consumes the next byte so an escaped quote does not
  // end the string; false when the text ends first.
  bool skipString() {
    ++p_;
    while (p_ < s_.size()) {
      const char c = s_[p_++];
      if (c == '\\')
        ++p_;
      else if (c == '"')
        return true;
    }
    return false;
  }
  bool skipValue() {
    ws();
    if (p_ >= s_.size()) return false;
    const char c = s_[p_];
    if (c == '"') return skipString();
    // One depth counter serves both brackets and braces, which suffices in well-formed text;
    // strings are skipped whole so brackets inside them are not counted.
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
    // Numbers, true, false and null run up to the next delimiter or whitespace.
    while (p_ < s_.size() && s_[p_] != ',' && s_[p_] != '}' && s_[p_] != ']' && s_[p_] != ' ' && s_[p_] != '\n' &&
           s_[p_] != '\t' && s_[p_] != '\r') {
      ++p_;
    }
    return true;
  }

  const std::string& s_;
  std::size_t p_ = 0;
};

// Lines and columns start at 1 and columns count characters: UTF-8 continuation bytes do not
// advance them, so in a line starting with é: the colon, two bytes in, is at column 2.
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

}  // namespace

// The scanner runs only when failing, over the current path_; when the path cannot be followed the
// message goes without a line and column.
void Loader::fail(const std::string& what, bool atKey) const {
  std::string where;
  const std::size_t offset = Scanner(text_).locate(path_, atKey);
  if (offset != std::string::npos) where = lineColumn(text_, offset) + ": ";
  throw LoadError(prefix() + where + what);
}

// Calendars share meType 1 with sets, so they are told apart by the identifier's kind once it
// exists; unlisted meTypes read as "node".
std::string Loader::what(const Node* node) const {
  static const std::map<int, const char*> kKinds = {
      {1, "set"},        {4, "index"},       {10, "parameter"}, {11, "element parameter"}, {12, "string parameter"},
      {20, "variable"},  {30, "constraint"}, {90, "model"},     {91, "section"},           {92, "library"},
      {100, "procedure"}};
  const auto it = kKinds.find(node->meType);
  std::string kind = it == kKinds.end() ? "node" : it->second;
  if (node->identifier != nullptr && node->identifier->kind == IdKind::Calendar) kind = "calendar";
  return kind + " " + q(node->qualified);
}

// Handles come from the caller's counter, so they keep rising across loads that share it.
Node* Loader::newNode(int meType, const Text& declared, Node* parent, Node* library) {
  auto node = std::make_unique<Node>();
  node->handle = nextHandle_++;
  node->meType = meType;
  node->name = declared;
  node->qualified = library != nullptr ? library->name + L"::" + declared : declared;
  node->parent = parent;
  node->library = library;
  Node* raw = node.get();
  // Both names are checked before either is stored: a node x in library L takes "L::x" and "x", so
  // a later x anywhere counts as declared twice. Outside a library both keys are equal and the
  // second emplace adds nothing.
  for (const Text& key : {raw->qualified, raw->name}) {
    if (model_->nodeByName.count(key) != 0) fail("the name " + q(key) + " is declared twice");
  }
  model_->nodeByName.emplace(raw->qualified, raw);
  model_->nodeByName.emplace(raw->name, raw);
  model_->nodeByHandle.emplace(raw->handle, raw);
  model_->nodes.push_back(std::move(node));
  // A null parent marks a root; run adds roots to model_->roots itself.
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
    // strtol with the end check requires the whole key to be a number; errno catches values beyond
    // long and the comparisons those beyond int.
    const long number = std::strtol(key.c_str(), &end, 10);
    if (key.empty() || *end != '\0' || errno != 0 || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max()) {
      fail("attribute key \"" + key + "\" of " + what + " is not an attribute number");
    }
    if (!it->is_string()) fail("attribute " + key + " of " + what + " must be a text");
    // Keys naming the same number, such as "5" and "05", share one entry, and the later one in
    // iteration order wins.
    node.attributes[static_cast<int>(number)] = text(*it);
  }
}

void Loader::collect(const json& owner, Node* parent, Node* library, int depth) {
  const json& children = array(owner, "children", what(parent));
  // A missing or empty list returns before the depth test, so only nodes with children reach
  // kMaxNesting.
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

    // A ref creates no node or handle: it appends again the last earlier child of the same parent
    // with that name, so one node can appear twice among the children.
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

    // set and calendar share meType 1; an unknown kind fails pointing at the "kind" value.
    static const std::map<std::string, int> kMeTypes = {{"section", 91},         {"set", 1},
                                                        {"calendar", 1},         {"index", 4},
                                                        {"parameter", 10},       {"elementParameter", 11},
                                                        {"stringParameter", 12}, {"variable", 20},
                                                        {"constraint", 30},      {"procedure", 100}};
    const auto type = kMeTypes.find(kind);
    if (type == kMeTypes.end()) {
      Step k(*this, std::string("kind"));
      fail("unknown node kind \"" + kind + "\"");
    }
    // The node is created, and its names claimed, before its kind-specific keys are checked.
    Node* node = newNode(type->second, name(j, "name", "a " + kind + " node"), parent, library);
    const std::string w = what(node);
    // Pending keeps the JSON value and a copy of the current path so the later phases can read the
    // node and still place their messages; the pointer stays valid while run's document lives.
    Pending pending{&j, path_, node};

    if (kind == "section") {
      allowKeys(j, {"kind", "name", "children", "attributes"}, w);
      readAttributes(j, *node, w);
      // Sections pass on the library of their parent, so nodes nested in a library stay qualified
      // with its name.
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
      // Like nodeByName, the procedure is reachable by both its qualified and its plain name.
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
    // Sections read their attributes before their children; every other kind reads them here,
    // after its identifier or procedure exists.
    if (kind != "section") readAttributes(j, *node, w);
  }
}

std::unique_ptr<Model> Loader::run() {
  // Blank text gets its own message before parsing is tried.
  if (text_.find_first_not_of(" \t\r\n") == std::string::npos) throw LoadError(prefix() + "the document is empty");
  json doc;
  try {
    doc = json::parse(text_);
  } catch (const json::parse_error& e) {
    // The library's message starts with a bracketed exception id; everything through "] " is cut
    // so the loader's prefix leads.
    std::string message = e.what();
    const auto close = message.find("] ");
    if (message.rfind("[json.exception", 0) == 0 && close != std::string::npos) message.erase(0, close + 2);
    throw LoadError(prefix() + message);
  }
  if (!doc.is_object()) throw LoadError(prefix() + "the document must be a JSON object");
  allowKeys(doc, {"name", "exposed", "children", "libraries", "attributes"}, "the model document");

  Text modelName = L"Model";
  if (member(doc, "name") != nullptr) modelName = name(doc, "name", "the model document");
  // The model root is made first, so it takes this load's first handle and heads roots, followed
  // by the libraries in document order.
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
      // A library is both parent and library of its top-level children, which gives them names of
      // the form "Library::Name".
      collect(lib, node, node, 0);
    }
  }

  // The phases run only after the whole tree has been collected, in this fixed order: sets and
  // calendars, indices, data identifiers, procedures.
  loadSets();
  loadIndices();
  loadValueIdentifiers();
  loadProcedures();

  // The path is reset to the document root so a fault in "exposed" is placed against it.
  path_.clear();
  if (member(doc, "exposed") != nullptr) {
    model_->exposed = lookup(doc, "exposed", "the model document", {IdKind::Set}, "a set");
  }
  // Moving model_ out leaves the loader without a model, so run serves one load.
  return std::move(model_);
}

std::unique_ptr<Model> loadModel(const Text& projectText, int& nextHandle) {
  // The first non-blank character decides: '{' means the argument is the document itself, anything
  // else is a file path.
  const std::size_t first = projectText.find_first_not_of(L" \t\r\n");
  if (first != Text::npos && projectText[first] == L'{') {
    const std::string text = toUtf8(projectText);
    // The empty source selects the inline wording of prefix(); text must outlive the Loader, which
    // keeps a reference to it.
    return Loader(text, "", nextHandle).run();
  }
  const std::string path = toUtf8(projectText);
  // Binary mode keeps the bytes as stored, so offsets and the line and column counts match the
  // file.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw LoadError("Cannot load the model from '" + path + "': the file cannot be read (" + std::strerror(errno) +
                    ")");
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw LoadError("Cannot load the model from '" + path + "': the file cannot be read");
  const std::string text = content.str();
  std::unique_ptr<Model> model = Loader(text, path, nextHandle).run();
  // Only a file load records documentFile, and it keeps the argument as given rather than the
  // UTF-8 path.
  model->documentFile = projectText;
  return model;
}

}  // namespace standin
