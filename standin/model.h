// The in-memory model: identifiers with their data, procedures and the model-editor tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "calendar.h"
#include "text.h"
#include "value_store.h"

namespace standin {

// Element numbering of a root set: numbers 1, 2, ... in creation order, never reused or renumbered.
class ElementNames {
 public:
  int find(const Text& name) const {
    const auto it = index_.find(name);
    return it == index_.end() ? 0 : it->second;
  }
  int add(const Text& name);  // the existing number, or a new one
  const Text& name(int element) const { return names_[static_cast<std::size_t>(element - 1)]; }
  int size() const { return static_cast<int>(names_.size()); }
  bool isNumbered(int element) const { return element >= 1 && element <= size(); }
  void rename(int element, const Text& name);

 private:
  std::vector<Text> names_;
  std::unordered_map<Text, int> index_;
};

// The members of one set, by root element number, with their ascending order built on demand.
class Membership {
 public:
  bool contains(int element) const {
    return element > 0 && static_cast<std::size_t>(element) < bits_.size() && bits_[static_cast<std::size_t>(element)];
  }
  bool add(int element);
  bool remove(int element);
  void clear();
  int count() const { return count_; }
  const std::vector<int>& ordered() const;
  // Grows with every element that leaves the set; data indexed over the set compares it to find
  // out whether values fell outside their domain.
  std::uint64_t removals() const { return removals_; }

 private:
  std::vector<std::uint8_t> bits_;
  int count_ = 0;
  std::uint64_t removals_ = 0;
  mutable bool orderValid_ = true;
  mutable std::vector<int> ordered_;
};

enum class IdKind { Set, Calendar, Index, NumericParameter, ElementParameter, StringParameter, Variable, Constraint };

struct Calendar {
  CalendarUnit unit = CalendarUnit::Day;
  std::string format;
  std::int64_t first = 0;  // unit index of element 1
  std::int64_t count = 0;
};

struct Identifier {
  Text name;  // as the runtime shows it: "Library::Name" for identifiers inside a library
  IdKind kind = IdKind::Set;
  int meType = 0;
  int ormixType = 0;
  int storage = 0;  // 1 double, 2 integer, 3 element number, 4 text
  bool isArgument = false;

  // Sets and calendars.
  Identifier* superset = nullptr;
  Identifier* root = nullptr;  // itself for a root set or calendar
  std::vector<Identifier*> subsets;
  bool readOnly = false;
  std::unique_ptr<ElementNames> names;  // root sets and calendars only
  std::unique_ptr<Calendar> calendar;   // calendars only
  Membership members;

  // Indices.
  Identifier* set = nullptr;

  // Parameters, variables, constraints and procedure arguments.
  std::vector<Identifier*> indices;
  Identifier* range = nullptr;  // element parameters
  double numericDefault = 0.0;
  Text textDefault;
  std::unique_ptr<ValueStore> store;
  std::vector<std::uint64_t> seenRemovals;  // removals() of each index set, then of the range

  std::uint64_t version = 1;  // grows with every change of the data

  bool isSetLike() const { return kind == IdKind::Set || kind == IdKind::Calendar || kind == IdKind::Index; }
  // The set that set operations act on: the set itself, or the set of an index.
  Identifier* asSet() { return kind == IdKind::Index ? set : (isSetLike() ? this : nullptr); }
  bool isReadOnlySet() const;
  int dimension() const { return isSetLike() ? 1 : static_cast<int>(indices.size()); }
};

// Body actions of a procedure.
struct Action {
  enum Kind { Store, Scale, Sum, Sleep, Work, Hang, Warn, Fail } kind = Store;
  int argument = -1;             // Store: the argument stored, or -1; Scale: the factor argument, or -1
  Identifier* source = nullptr;  // Store: the scalar stored when no argument is; Sum: the identifier summed
  Identifier* target = nullptr;  // Store, Sum: the scalar written; Scale: the identifier scaled
  int targetArgument = -1;       // Store, Scale, Sum: the argument written instead of `target`, or -1
  double factor = 1.0;           // Scale by a number
  int milliseconds = 0;          // Sleep, Work, Hang
  int code = 0;                  // Fail
  Text message;                  // Fail, Warn
  Text warningCode;              // Warn
};

struct Argument {
  Text name;
  int storage = 1;  // 1 double, 2 integer, 3 element, 4 text
  int word = 0;     // the argument word reported by OrmixProcedureHandleCreate
  bool optional = false;
  std::unique_ptr<Identifier> data;  // the argument's value, a scalar identifier
};

struct Node;

struct Procedure {
  Text name;
  std::vector<Argument> arguments;
  std::vector<Action> body;
  int result = 0;
  Identifier* resultIdentifier = nullptr;
};

struct Node {
  int handle = 0;
  int meType = 0;
  Text name;       // the declared name
  Text qualified;  // "Library::Name" inside a library, else the name
  Node* parent = nullptr;
  Node* library = nullptr;
  bool hidden = false;  // a hidden library
  std::vector<Node*> children;
  std::size_t cursor = 0;  // position of the child last handed out by OrmixMeFirst/OrmixMeNext
  std::map<int, Text> attributes;
  Identifier* identifier = nullptr;
  Procedure* procedure = nullptr;
};

struct Model {
  std::vector<std::unique_ptr<Identifier>> identifiers;
  std::vector<std::unique_ptr<Procedure>> procedures;
  std::vector<std::unique_ptr<Node>> nodes;
  std::unordered_map<Text, Identifier*> identifierByName;  // qualified and plain names
  std::unordered_map<Text, Procedure*> procedureByName;
  std::unordered_map<Text, Node*> nodeByName;
  std::unordered_map<int, Node*> nodeByHandle;
  std::vector<Node*> roots;  // the model, then the libraries
  Identifier* exposed = nullptr;
  Text documentFile;  // the path the document was read from; empty for a document given as text

  Identifier* findIdentifier(const Text& name) const {
    const auto it = identifierByName.find(name);
    return it == identifierByName.end() ? nullptr : it->second;
  }
  Procedure* findProcedure(const Text& name) const {
    const auto it = procedureByName.find(name);
    return it == procedureByName.end() ? nullptr : it->second;
  }
  Node* findNode(int handle) const {
    const auto it = nodeByHandle.find(handle);
    return it == nodeByHandle.end() ? nullptr : it->second;
  }
};

// A model that cannot be loaded. The message names the source, the place and the complaint.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads a model from a project text: the document itself when it starts with '{', else the path of
// a file holding it. Node handles are drawn from `nextHandle`.
std::unique_ptr<Model> loadModel(const Text& projectText, int& nextHandle);

// Element number of `name` if it is a member of `set`, else 0.
int memberElement(Identifier& set, const Text& name);
// Name of a root element number for messages: the name, or the number when it has none.
Text elementLabel(const Identifier& set, int element);

}  // namespace standin
