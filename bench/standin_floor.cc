// The stand-in runtime's own speed on the benchmark's data, measured without the module: the floor
// under what the table import and export can reach.
//
//   standin_floor LIBRARY_DIR [SIDE] [REPETITIONS]
//
// Opens a model with two root sets of SIDE elements (default 1000), indices i and j over them and
// a double parameter p(i, j); then, REPETITIONS times (default 5):
// - assign: empties p, assigns SIDE * SIDE values in batches of 1,024 with OrmixValueAssignMulti
//   (tuples resolved beforehand);
// - iterate: iterates them with OrmixValueNextMulti in batches of 1,024;
// - export: iterates them again and fills what a table of them holds, in buffers sized before
//   (the two columns of element names as 32-bit offsets and UTF-8 bytes, names taken from a cache
//   filled once per element with OrmixSetElementToName, and the doubles): the honest floor of an
//   export;
// - extend: on a fresh project whose sets are empty, creates the 2 * SIDE elements
//   (OrmixSetElementNumber, memberships with OrmixSetAddElementRecursiveMulti) and assigns the
//   values: the floor of an import that adds every element on the way.
// Prints one JSON object with the medians.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ormix_capi.h"

namespace {

using Val = ormix_capi::HostValueT<wchar_t>;

struct Host {
  int (*projectOpen)(const wchar_t*, int*);
  int (*projectClose)(int, int);
  int (*handleCreate)(const wchar_t*, void*, void*, int, int*);
  int (*handleDelete)(int);
  int (*identifierEmpty)(int);
  int (*assignMulti)(int, int, int*, Val*);
  int (*nextMulti)(int, int*, int*, Val*);
  int (*resetHandle)(int);
  int (*lastError)(int*, wchar_t*, int);
  int (*elementNumber)(int, const wchar_t*, int, int*, int*);
  int (*addRecursiveMulti)(int, int, void*);
  int (*elementToName)(int, int, ormix_capi::HostStringT<wchar_t>*);
};

template <class F>
void bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (fn == nullptr) {
    std::fprintf(stderr, "standin_floor: %s not found\n", name);
    std::exit(2);
  }
}

void check(const Host& host, int status, const char* what) {
  if (status == 1) return;
  int code = 0;
  wchar_t message[1024] = {};
  host.lastError(&code, message, 1024);
  std::fprintf(stderr, "standin_floor: %s failed: %d %ls\n", what, code, message);
  std::exit(1);
}

std::wstring modelDocument(int side, bool withElements = true) {
  auto elements = [&](char prefix) {
    std::wstring list;
    for (int e = 0; e < (withElements ? side : 0); ++e) {
      wchar_t name[32];
      std::swprintf(name, 32, L"%s\"%c%04d\"", e == 0 ? L"" : L",", prefix, e);
      list += name;
    }
    return list;
  };
  return L"{\"name\":\"Floor\",\"exposed\":\"ExposedIdentifiers\",\"children\":["
         L"{\"kind\":\"set\",\"name\":\"I\",\"elements\":[" +
         elements('a') +
         L"]},"
         L"{\"kind\":\"set\",\"name\":\"J\",\"elements\":[" +
         elements('b') +
         L"]},"
         L"{\"kind\":\"index\",\"name\":\"i\",\"set\":\"I\"},"
         L"{\"kind\":\"index\",\"name\":\"j\",\"set\":\"J\"},"
         L"{\"kind\":\"parameter\",\"name\":\"p\",\"indices\":[\"i\",\"j\"],\"storage\":\"double\"},"
         L"{\"kind\":\"set\",\"name\":\"ExposedIdentifiers\",\"elements\":[]}]}";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: standin_floor LIBRARY_DIR [SIDE] [REPETITIONS]\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/libormix3.so";
  const int side = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int repetitions = argc > 3 ? std::atoi(argv[3]) : 5;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "standin_floor: %s\n", dlerror());
    return 2;
  }
  Host host{};
  bind(lib, "OrmixProjectOpenW", host.projectOpen);
  bind(lib, "OrmixProjectClose", host.projectClose);
  bind(lib, "OrmixIdentifierHandleCreateW", host.handleCreate);
  bind(lib, "OrmixIdentifierHandleDelete", host.handleDelete);
  bind(lib, "OrmixIdentifierEmpty", host.identifierEmpty);
  bind(lib, "OrmixValueAssignMultiW", host.assignMulti);
  bind(lib, "OrmixValueNextMultiW", host.nextMulti);
  bind(lib, "OrmixValueResetHandle", host.resetHandle);
  bind(lib, "OrmixAPILastErrorW", host.lastError);
  bind(lib, "OrmixSetElementNumberW", host.elementNumber);
  bind(lib, "OrmixSetAddElementRecursiveMulti", host.addRecursiveMulti);
  bind(lib, "OrmixSetElementToNameW", host.elementToName);

  int project = 0;
  check(host, host.projectOpen(modelDocument(side).c_str(), &project), "OrmixProjectOpen");
  int p = 0;
  check(host, host.handleCreate(L"p", nullptr, nullptr, 0x48, &p), "OrmixIdentifierHandleCreate");

  // Elements of a root set are numbered 1, 2, ... in creation order: the tuples are known.
  const long rows = static_cast<long>(side) * side;
  std::vector<int> tuples(static_cast<std::size_t>(rows) * 2);
  std::vector<Val> values(static_cast<std::size_t>(rows));
  for (long r = 0; r < rows; ++r) {
    tuples[2 * r] = static_cast<int>(r / side) + 1;
    tuples[2 * r + 1] = static_cast<int>(r % side) + 1;
    values[r] = Val{};
    values[r].d = 1.0 + static_cast<double>(r) * 0.5;
  }

  constexpr int kBatch = 1024;
  std::vector<int> readTuples(kBatch * 2);
  std::vector<Val> readValues(kBatch);
  std::vector<double> assignTimes, iterateTimes, exportTimes, extendTimes;
  long delivered = 0;
  for (int rep = 0; rep < repetitions; ++rep) {
    check(host, host.identifierEmpty(p), "OrmixIdentifierEmpty");
    auto t0 = std::chrono::steady_clock::now();
    for (long at = 0; at < rows; at += kBatch) {
      const int n = static_cast<int>(std::min<long>(kBatch, rows - at));
      check(host, host.assignMulti(p, n, &tuples[2 * at], &values[at]), "OrmixValueAssignMulti");
    }
    auto t1 = std::chrono::steady_clock::now();
    host.resetHandle(p);
    delivered = 0;
    double checksum = 0;
    for (;;) {
      int count = kBatch;
      if (host.nextMulti(p, &count, readTuples.data(), readValues.data()) != 1 || count == 0) break;
      for (int k = 0; k < count; ++k) checksum += readValues[k].d;
      delivered += count;
    }
    auto t2 = std::chrono::steady_clock::now();
    assignTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
    iterateTimes.push_back(std::chrono::duration<double>(t2 - t1).count());
    if (checksum == 0) std::fprintf(stderr, "standin_floor: nothing read\n");
  }
  // The export floor: names cached once per element (UTF-8), then one pass that fills the table's
  // buffers, sized before, straight from the iteration.
  int setI = 0, setJ = 0;
  check(host, host.handleCreate(L"I", nullptr, nullptr, 0x48, &setI), "OrmixIdentifierHandleCreate");
  check(host, host.handleCreate(L"J", nullptr, nullptr, 0x48, &setJ), "OrmixIdentifierHandleCreate");
  auto utf8Names = [&](int set) {
    std::vector<std::string> names(static_cast<std::size_t>(side) + 1);
    for (int e = 1; e <= side; ++e) {
      wchar_t buffer[256] = {};
      ormix_capi::HostStringT<wchar_t> record{256, 0, buffer};
      check(host, host.elementToName(set, e, &record), "OrmixSetElementToName");
      for (const wchar_t* c = buffer; *c != 0; ++c) names[static_cast<std::size_t>(e)] += static_cast<char>(*c);
    }
    return names;
  };
  for (int rep = 0; rep < repetitions; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> namesI = utf8Names(setI);
    const std::vector<std::string> namesJ = utf8Names(setJ);
    // Not cleared: every byte is written before the table would be used, as the export does.
    const auto n = static_cast<std::size_t>(rows);
    auto offsetsI = std::make_unique_for_overwrite<std::int32_t[]>(n + 1);
    auto offsetsJ = std::make_unique_for_overwrite<std::int32_t[]>(n + 1);
    auto bytesI = std::make_unique_for_overwrite<char[]>(n * 5);
    auto bytesJ = std::make_unique_for_overwrite<char[]>(n * 5);
    auto column = std::make_unique_for_overwrite<double[]>(n);
    offsetsI[0] = offsetsJ[0] = 0;
    std::size_t r = 0, atI = 0, atJ = 0;
    host.resetHandle(p);
    for (;;) {
      int count = kBatch;
      if (host.nextMulti(p, &count, readTuples.data(), readValues.data()) != 1 || count == 0) break;
      for (int k = 0; k < count; ++k, ++r) {
        const std::string& a = namesI[static_cast<std::size_t>(readTuples[2 * k])];
        const std::string& b = namesJ[static_cast<std::size_t>(readTuples[2 * k + 1])];
        std::memcpy(bytesI.get() + atI, a.data(), a.size());
        atI += a.size();
        offsetsI[r + 1] = static_cast<std::int32_t>(atI);
        std::memcpy(bytesJ.get() + atJ, b.data(), b.size());
        atJ += b.size();
        offsetsJ[r + 1] = static_cast<std::int32_t>(atJ);
        column[r] = readValues[k].d;
      }
    }
    auto t1 = std::chrono::steady_clock::now();
    exportTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
    if (r != static_cast<std::size_t>(rows) || column[r - 1] == 0)
      std::fprintf(stderr, "standin_floor: export filled %zu rows\n", r);
  }
  host.handleDelete(setI);
  host.handleDelete(setJ);

  if (delivered != rows) {
    std::fprintf(stderr, "standin_floor: iterated %ld values, expected %ld\n", delivered, rows);
    return 1;
  }
  host.handleDelete(p);
  host.projectClose(project, 0);

  // The extend floor: a fresh project with empty sets each time, every element made on the way.
  for (int rep = 0; rep < repetitions; ++rep) {
    check(host, host.projectOpen(modelDocument(side, false).c_str(), &project), "OrmixProjectOpen");
    int q = 0, sets[2] = {0, 0};
    check(host, host.handleCreate(L"p", nullptr, nullptr, 0x48, &q), "OrmixIdentifierHandleCreate");
    check(host, host.handleCreate(L"I", nullptr, nullptr, 0x48, &sets[0]), "OrmixIdentifierHandleCreate");
    check(host, host.handleCreate(L"J", nullptr, nullptr, 0x48, &sets[1]), "OrmixIdentifierHandleCreate");
    auto t0 = std::chrono::steady_clock::now();
    for (int s = 0; s < 2; ++s) {
      std::vector<int> made(static_cast<std::size_t>(side));
      for (int e = 0; e < side; ++e) {
        wchar_t name[32];
        std::swprintf(name, 32, L"%c%04d", s == 0 ? L'a' : L'b', e);
        int created = 0;
        check(host, host.elementNumber(sets[s], name, 1, &made[static_cast<std::size_t>(e)], &created),
              "OrmixSetElementNumber");
      }
      for (int at = 0; at < side; at += kBatch) {
        check(host, host.addRecursiveMulti(sets[s], std::min(kBatch, side - at), &made[static_cast<std::size_t>(at)]),
              "OrmixSetAddElementRecursiveMulti");
      }
    }
    for (long at = 0; at < rows; at += kBatch) {
      const int n = static_cast<int>(std::min<long>(kBatch, rows - at));
      check(host, host.assignMulti(q, n, &tuples[2 * at], &values[at]), "OrmixValueAssignMulti");
    }
    auto t1 = std::chrono::steady_clock::now();
    extendTimes.push_back(std::chrono::duration<double>(t1 - t0).count());
    host.handleDelete(q);
    host.handleDelete(sets[0]);
    host.handleDelete(sets[1]);
    host.projectClose(project, 0);
  }

  std::printf(
      "{\"rows\": %ld, \"repetitions\": %d, \"assign_seconds\": %.6f, \"iterate_seconds\": %.6f, "
      "\"export_floor_seconds\": %.6f, \"extend_floor_seconds\": %.6f}\n",
      rows, repetitions, median(assignTimes), median(iterateTimes), median(exportTimes), median(extendTimes));
  return 0;
}
