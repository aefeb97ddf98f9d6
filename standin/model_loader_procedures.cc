// Loading the procedures of a model document: their arguments, body actions and results.
#include <limits>
#include <map>
#include <string_view>

#include "model_loader_internal.h"

namespace standin {

// Linear search by name. The position returned is both the argument's index in proc.arguments and
// how actions refer to it; -1 means no argument has that name. Names are unique because
// readArgument refuses repeats.
int Loader::argumentIndex(const Procedure& proc, const Text& argName) const {
  for (std::size_t i = 0; i < proc.arguments.size(); ++i) {
    if (proc.arguments[i].name == argName) return static_cast<int>(i);
  }
  return -1;
}

// Checks one argument declaration, packs its storage, mode and optionality into word, and gives it
// a private scalar identifier that holds its value. The argument is appended only at the end, so
// the duplicate check compares against earlier arguments only.
void Loader::readArgument(Procedure& proc, const json& j) {
  const std::string w = "an argument of procedure " + q(proc.name);
  if (!j.is_object()) fail(w + " must be an object");
  allowKeys(j, {"name", "storage", "mode", "optional", "range"}, w);
  Argument arg;
  arg.name = name(j, "name", w);
  const std::string aw = "argument " + q(arg.name) + " of procedure " + q(proc.name);
  if (argumentIndex(proc, arg.name) >= 0) fail(aw + " is declared twice");
  // These storage codes match those of model identifiers: 1 double, 2 integer, 3 element, 4 text.
  static const std::map<std::string, int> kStorage = {{"double", 1}, {"integer", 2}, {"element", 3}, {"string", 4}};
  const json* storage = member(j, "storage");
  if (storage == nullptr) fail(aw + " has no \"storage\"");
  {
    Step s(*this, std::string("storage"));
    const auto it = storage->is_string() ? kStorage.find(storage->get<std::string>()) : kStorage.end();
    if (it == kStorage.end()) fail("\"storage\" of " + aw + " must be one of double, integer, element, string");
    arg.storage = it->second;
  }
  // Without "mode", an argument is input. Bit 0x10 marks input and 0x20 output, so inout sets
  // both; the action checks test only 0x20.
  int modeBits = 0x10;
  if (const json* mode = member(j, "mode")) {
    Step s(*this, std::string("mode"));
    static const std::map<std::string, int> kModes = {{"input", 0x10}, {"output", 0x20}, {"inout", 0x30}, {"none", 0}};
    const auto it = mode->is_string() ? kModes.find(mode->get<std::string>()) : kModes.end();
    if (it == kModes.end()) fail("\"mode\" of " + aw + " must be one of input, output, inout, none");
    modeBits = it->second;
  }
  arg.optional = flag(j, "optional", aw);
  // Indexed by storage code; slot 0 is unused since storage runs from 1 to 4. Integer and element
  // both map to 2.
  static constexpr int kKinds[] = {0, 1, 2, 2, 4};
  // E.g. an optional inout integer gives 2 | 0x30 | 0x80 = 0xB2, and a plain input element gives 2
  // | 0x10 = 0x12.
  arg.word = kKinds[arg.storage] | modeBits | (arg.optional ? 0x80 : 0);

  // The value identifier belongs to the argument. It is not added to model_->identifiers or to the
  // name map here.
  auto data = std::make_unique<Identifier>();
  data->name = arg.name;
  data->isArgument = true;
  data->storage = arg.storage;
  switch (arg.storage) {
    case 3:
      data->kind = IdKind::ElementParameter;
      data->ormixType = 31;
      data->meType = 11;
      // An element argument must name its range. Its single removal count sits at position 0,
      // which is where refresh looks for the range of an identifier without indices.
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
  if (arg.storage != 3 && member(j, "range") != nullptr)
    fail("only element arguments take a \"range\"; " + aw + " does not");
  // Dimension 0: the store holds a single scalar value.
  data->store = std::make_unique<ValueStore>(0, arg.storage == 4);
  arg.data = std::move(data);
  proc.arguments.push_back(std::move(arg));
}

// Turns one body object into an Action. The first key found decides its kind, in the order store,
// sum, scale, sleep, work, hang, warn, fail. allowKeys then refuses any key that kind does not
// use, so an object mixing two kinds fails.
void Loader::readAction(Procedure& proc, const json& j) {
  const std::string w = "an action of procedure " + q(proc.name);
  if (!j.is_object()) fail(w + " must be an object");
  Action action;
  // Resolves key to the index of an argument whose storage is one of storages; a name that is not
  // an argument, or an argument with another storage, fails.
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
  // Arguments are tried first, and a written argument needs the output bit 0x20, so input and none
  // arguments are refused as targets. Integer folds into class 1, so double and integer sides mix.
  // A name that is not an argument must be a scalar identifier of one of the listed kinds.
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
    Identifier* id =
        lookup(j, key, w,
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
  // Indexed by value class 1, 3 or 4.
  static const char* const kClassNames[] = {"", "numeric", "", "element", "string"};
  if (member(j, "store") != nullptr) {
    allowKeys(j, {"store", "into"}, w);
    action.kind = Action::Store;
    const Side from = side("store", false);
    const Side to = side("into", true);
    // store needs equal classes: a string argument into a numeric parameter fails, while an
    // integer argument into a double parameter passes.
    if (from.valueClass != to.valueClass) {
      Step s(*this, std::string("into"));
      fail("\"into\" of " + w + " is " + kClassNames[to.valueClass] + ", but \"store\" gives a " +
           kClassNames[from.valueClass] + " value");
    }
    // Element values move only between ranges under one root: two ranges that are subsets of the
    // same root set pass. from.range is set for every element side, whether argument or element
    // parameter.
    if (from.valueClass == 3 && from.range->root != to.range->root) {
      Step s(*this, std::string("into"));
      fail("\"into\" of " + w + " names " +
           q(to.identifier != nullptr ? to.identifier->name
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
    // The summed identifier may have indices; only the target must be a numeric scalar.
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
    // A scaled argument must be numeric and writable, while a scaled model identifier may have
    // indices.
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
    // "by" is either a literal factor or a numeric argument of any mode, whose index goes into
    // action.argument.
    if (by->is_number()) {
      action.factor = by->get<double>();
    } else {
      action.argument = argumentNamed("by", {1, 2}, "a numeric argument");
    }
  } else if (const char* timed = member(j, "sleep") != nullptr  ? "sleep"
                                 : member(j, "work") != nullptr ? "work"
                                 : member(j, "hang") != nullptr ? "hang"
                                                                : nullptr) {
    // sleep, work and hang: a duration in milliseconds.
    allowKeys(j, {timed}, w);
    // timed is the first of sleep, work and hang present; allowKeys accepts only that key, so two
    // of them together fail.
    const std::string_view kind = timed;
    action.kind = kind == "sleep" ? Action::Sleep : kind == "work" ? Action::Work : Action::Hang;
    Step s(*this, std::string(timed));
    const json& duration = *member(j, timed);
    // Whole milliseconds up to 3600000, one hour; the range check makes the int conversion below
    // exact.
    if (!duration.is_number_integer() || duration.get<std::int64_t>() < 0 || duration.get<std::int64_t>() > 3600000) {
      fail("\"" + std::string(timed) + "\" of " + w + " must be a number of milliseconds from 0 to 3600000");
    }
    action.milliseconds = duration.get<int>();
  } else if (const json* warning = member(j, "warn")) {
    allowKeys(j, {"warn", "code"}, w);
    action.kind = Action::Warn;
    {
      Step s(*this, std::string("warn"));
      if (!warning->is_string()) fail("\"warn\" of " + w + " must be a text");
      action.message = text(*warning);
    }
    if (const json* code = member(j, "code")) {
      Step s(*this, std::string("code"));
      if (!code->is_string()) fail("\"code\" of " + w + " must be a text");
      action.warningCode = text(*code);
    }
  } else if (const json* code = member(j, "fail")) {
    allowKeys(j, {"fail", "message"}, w);
    action.kind = Action::Fail;
    {
      Step s(*this, std::string("fail"));
      // A fractional code, or one outside the int range, fails.
      if (!code->is_number_integer() || code->get<std::int64_t>() < std::numeric_limits<int>::min() ||
          code->get<std::int64_t>() > std::numeric_limits<int>::max()) {
        fail("\"fail\" of " + w + " must be an error code (a whole number)");
      }
      action.code = code->get<int>();
    }
    // The default message names the procedure; a "message" text replaces it.
    action.message = L"Procedure " + quote(proc.name) + L" failed";
    if (const json* message = member(j, "message")) {
      Step s(*this, std::string("message"));
      if (!message->is_string()) fail("\"message\" of " + w + " must be a text");
      action.message = text(*message);
    }
  } else {
    fail(w + " must have one of the keys store, sum, scale, sleep, work, hang, warn, fail");
  }
  // Actions keep their document order in the body.
  proc.body.push_back(std::move(action));
}

// Arguments are read before the body, since actions resolve names through argumentIndex. Value
// identifiers must already be loaded: the scalar checks read their indices and the element checks
// read range roots.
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
    // "result" is optional: a text names a scalar numeric identifier kept in resultIdentifier, and
    // a whole number in int range goes to proc.result.
    if (const json* result = member(*p.j, "result")) {
      if (result->is_string()) {
        proc.resultIdentifier =
            lookup(*p.j, "result", w, {IdKind::NumericParameter, IdKind::Variable, IdKind::Constraint},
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

}  // namespace standin
