// Loading the identifiers of a model document: sets, calendars, indices, parameters, variables and
// constraints, with their data.
#include <algorithm>
#include <cmath>
#include <utility>

#include "model_loader_internal.h"

namespace standin {

// Creates the identifier for a declared node and stores it in the model's identifier list. It is
// registered under both its qualified and its plain name so that either spelling finds it. The
// back-link in node->identifier is how the later passes (loadSets, loadIndices,
// loadValueIdentifiers) reach it from their pending entries.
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

// Reads the name stored under key, resolves it in the model and returns it as soon as its kind is
// one of kinds. An undeclared name and a name of another kind each end in fail, with expected
// completing the message, e.g. "a set or calendar".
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

// Builds the calendar's elements. The unit and both dates give period indices first and last, and
// each period between them becomes one element, named by formatting that period's start date with
// the format. Elements are numbered in period order in the calendar's own ElementNames, and every
// one of them becomes a member.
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
      fail("\"unit\" of " + w + " must be one of year, month, week, day, hour, minute, second");
    }
  }
  // The unit's default format holds unless the document gives a non-empty "format".
  info->format = defaultCalendarFormat(info->unit);
  if (const json* f = member(j, "format")) {
    Step s(*this, std::string("format"));
    if (!f->is_string() || f->get_ref<const std::string&>().empty())
      fail("\"format\" of " + w + " must be a non-empty text");
    info->format = f->get<std::string>();
  }
  DateParts begin, end;
  // "begin" and "end" go through the same checks: each is required and must parse as a date.
  for (auto [key, date] : {std::pair<const char*, DateParts*>{"begin", &begin}, {"end", &end}}) {
    const json* v = member(j, key);
    if (v == nullptr) fail(w + " has no \"" + key + "\"");
    Step s(*this, std::string(key));
    if (!v->is_string() || !parseDateText(v->get<std::string>(), *date)) {
      fail("\"" + std::string(key) + "\" of " + w +
           " must be a valid date such as \"2024-01-31\" or \"2024-01-31 18:00\"");
    }
  }
  info->first = periodIndex(info->unit, begin);
  const std::int64_t last = periodIndex(info->unit, end);
  if (last < info->first) {
    Step s(*this, std::string("end"));
    fail("\"end\" of " + w + " lies before its \"begin\"");
  }
  // Both ends count: first 10 and last 12 give 3 periods.
  info->count = last - info->first + 1;
  // The cap is checked before any names are made, so an oversized range fails without building
  // elements.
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
    // find gives 0 for an unknown name, so a non-zero result means an earlier period already
    // produced this text; the format must tell every period apart.
    if (cal.names->find(wide) != 0) {
      Step s(*this, std::string("format"));
      fail("\"format\" of " + w + " gives the name " + q(wide) + " to two periods");
    }
    cal.members.add(cal.names->add(wide));
  }
  // The calendar data is attached only after every period has received a distinct name.
  cal.calendar = std::move(info);
}

void Loader::loadSets() {
  // Calendars are root sets; load them first so that subsets of calendars find their elements.
  for (Pending& p : calendars_) {
    // path_ is reset for each entry so that failures are located in that entry's declaration.
    path_ = p.path;
    Identifier& cal = *p.node->identifier;
    // A calendar is its own root, gets type 1 like a root set and element storage 3, and is
    // read-only whatever the document says.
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
      // Only the direct superset is resolved in this pass; roots and depths need all of them, so
      // they are found in the next loop.
      set.superset = lookup(*p.j, "subsetOf", w, {IdKind::Set, IdKind::Calendar}, "a set or calendar");
    }
  }
  // Roots, with cycles of subsetOf refused; then fill the sets from the roots down.
  std::vector<std::pair<int, Pending*>> byDepth;
  // Follows superset links to the root and counts the steps as depth. A chain without a cycle
  // passes each set at most once before it ends at a root set or a calendar. So more than
  // sets_.size() steps means a cycle: with three sets chained to a calendar, the depth reaches at
  // most 3.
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
    // Root sets get type 1 and subsets type 2; a subset of a calendar is type 2 with the calendar
    // as its root.
    set.ormixType = set.superset == nullptr ? 1 : 2;
    byDepth.emplace_back(depth, &p);
  }
  // A subset's depth is one more than its superset's, so sorting by depth fills every superset
  // before its subsets look up its members. stable_sort keeps document order among equal depths,
  // and calendars were already filled in the first loop.
  std::stable_sort(byDepth.begin(), byDepth.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [depth, p] : byDepth) {
    path_ = p->path;
    Identifier& set = *p->node->identifier;
    const std::string w = what(p->node);
    // Only root sets number their elements. A subset is listed in its superset's subsets, which
    // removeDown and clearDown in the runtime walk.
    if (set.superset == nullptr)
      set.names = std::make_unique<ElementNames>();
    else
      set.superset->subsets.push_back(&set);
    const json& elements = array(*p->j, "elements", w);
    Step e(*this, std::string("elements"));
    for (std::size_t i = 0; i < elements.size(); ++i) {
      Step s(*this, i);
      if (!elements[i].is_string() || elements[i].get_ref<const std::string&>().empty()) {
        fail("the elements of " + w + " must be non-empty texts");
      }
      const Text element = text(elements[i]);
      int number;
      // A root set adds the name to its own numbering. A subset instead resolves the name in its
      // superset, where 0 means absent, so subset elements carry the root's numbers.
      if (set.superset == nullptr) {
        number = set.names->add(element);
      } else {
        number = memberElement(*set.superset, element);
        if (number == 0) fail("element " + q(element) + " of " + w + " is not in set " + q(set.superset->name));
      }
      // members.add reports false for an element already present, which is how a repeated name is
      // caught for root sets and subsets alike.
      if (!set.members.add(number)) fail("element " + q(element) + " is listed twice in " + w);
    }
  }
}

// Must run after loadSets, because the index copies the root that loadSets gave its set; an index
// uses type 60 and element storage 3.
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

// For each pending value identifier, resolves its indices in order, sets type and storage by kind,
// reads an optional default, creates the value store and loads any data.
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
        if (index == nullptr || index->kind != IdKind::Index)
          fail("index " + q(indexName) + " of " + w + " is not declared as an index");
        // Indices are compared by identity, so one index cannot serve two dimensions.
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
          // Storage codes are 1 double (the default), 2 integer, 3 element and 4 text. A "storage"
          // that is not text also compares unequal to "double" and is refused.
          if (*storage == "integer")
            id.storage = 2;
          else if (*storage != "double")
            fail("\"storage\" of " + w + " must be \"double\" or \"integer\"");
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
        // Variables get type 40 and every other kind reaching here gets 51, all with double
        // storage.
        id.ormixType = id.kind == IdKind::Variable ? 40 : 51;
        id.storage = 1;
        break;
    }
    if (const json* def = member(j, "default")) {
      Step s(*this, std::string("default"));
      // Text identifiers need a text default; every other storage, element included, takes a
      // number. An integer default must be whole and at most 2147483647 in size: 7 passes, while
      // 7.5 and 3e9 fail.
      if (id.storage == 4) {
        if (!def->is_string()) fail("\"default\" of " + w + " must be a text");
        id.textDefault = text(*def);
      } else {
        if (!def->is_number()) fail("\"default\" of " + w + " must be a number");
        id.numericDefault = def->get<double>();
        if (id.storage == 2 &&
            (id.numericDefault != std::trunc(id.numericDefault) || std::fabs(id.numericDefault) > 2147483647.0)) {
          fail("\"default\" of " + w + " must be a whole number within the 32-bit range");
        }
      }
    }
    id.store = std::make_unique<ValueStore>(id.dimension(), id.storage == 4);
    // One removal count is kept per index set, in index order, and the range's count comes last.
    // refresh compares against this layout to notice removed elements.
    for (const Identifier* index : id.indices) id.seenRemovals.push_back(index->set->members.removals());
    if (id.range != nullptr) id.seenRemovals.push_back(id.range->members.removals());
    if (const json* data = member(j, "data")) loadData(id, *data);
  }
}

// Each entry is [tuple, value]: the tuple's names become element numbers in each index's set, then
// the value is checked against the storage. Values equal to the default are not stored. With two
// indices, [["a","b"], 5] stores 5 at the numbers of a and b unless the default is 5.
void Loader::loadData(Identifier& id, const json& data) {
  const std::string w = what(model_->nodeByName.at(id.name));
  Step d(*this, std::string("data"));
  if (!data.is_array()) fail("\"data\" of " + w + " must be a list of [tuple, value] pairs");
  const std::size_t dim = id.indices.size();
  // tuple is reused for every entry; each entry overwrites all dim slots before they are read.
  std::vector<std::int32_t> tuple(dim);
  for (std::size_t i = 0; i < data.size(); ++i) {
    Step s(*this, i);
    const json& entry = data[i];
    if (!entry.is_array() || entry.size() != 2) fail("an entry of the data of " + w + " must be a pair [tuple, value]");
    {
      // Steps 0 and 1 locate the tuple and the value within the entry.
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
    if (id.store->find(tuple.data()) != ValueStore::npos)
      fail("the data of " + w + " gives a value twice for one tuple");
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
        // An element value is stored as its element number.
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

}  // namespace standin
