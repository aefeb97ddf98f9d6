// The stand-in runtime's own speed on the benchmark's data, measured without the module: the floor
// under what the table import and export can reach.
//
//   standin_floor LIBRARY_DIR [SIDE] [REPETITIONS]
//
// Opens a model with two root sets of SIDE elements (default 1000), indices i and j over them and
// a double parameter p(i, j); then, REPETITIONS times (default 5), empties p, assigns SIDE * SIDE
// values in batches of 1,024 with OrmixValueAssignMulti (tuples resolved beforehand), and iterates
// them with OrmixValueNextMulti in batches of 1,024. Prints one JSON object with the medians.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

std::wstring modelDocument(int side) {
  auto elements = [&](char prefix) {
    std::wstring list;
    for (int e = 0; e < side; ++e) {
      wchar_t name[32];
      std::swprintf(name, 32, L"%s\"%c%04d\"", e == 0 ? L"" : L",", prefix, e);
      list += name;
    }
    return list;
  };
  return L"{\"name\":\"Floor\",\"exposed\":\"ExposedIdentifiers\",\"children\":["
         L"{\"kind\":\"set\",\"name\":\"I\",\"elements\":[" + elements('a') + L"]},"
         L"{\"kind\":\"set\",\"name\":\"J\",\"elements\":[" + elements('b') + L"]},"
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
  std::vector<double> assignTimes, iterateTimes;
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
  if (delivered != rows) {
    std::fprintf(stderr, "standin_floor: iterated %ld values, expected %ld\n", delivered, rows);
    return 1;
  }
  host.handleDelete(p);
  host.projectClose(project, 0);
  std::printf("{\"rows\": %ld, \"repetitions\": %d, \"assign_seconds\": %.6f, \"iterate_seconds\": %.6f}\n", rows,
              repetitions, median(assignTimes), median(iterateTimes));
  return 0;
}
