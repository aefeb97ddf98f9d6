// Times the stand-in runtime's bulk data paths: 1,000,000 values of a two-index parameter assigned
// with OrmixValueAssignMulti and read back with OrmixValueNextMulti, in batches of 1024 as the
// system's transfer handler sends them. The library is loaded with dlopen from
// $ORMIX_STANDIN_DIR (default: the build tree's standin folder), like the system loads it.
//
//   standin_bench [values]     (default 1000000)
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "ormix_capi.h"

namespace {

using Val = ormix_capi::HostValueT<wchar_t>;

// Entry points resolved from the loaded library by bind; each reports success with status 1, which
// check requires before any out parameter is read.
struct Host {
  int (*open)(const wchar_t*, int*);
  int (*close)(int, int);
  int (*create)(const wchar_t*, void*, void*, int, int*);
  int (*remove)(int);
  int (*empty)(int);
  int (*assignMulti)(int, int, int*, Val*);
  int (*nextMulti)(int, int*, int*, Val*);
  int (*retrieve)(int, int*, Val*);
  int (*reset)(int);
  int (*card)(int, int*);
  int (*lastError)(int*, wchar_t*, int);
};

// Looks a symbol up by its exported name and stores it as the slot's pointer type; a missing
// symbol ends the run with status 1, so no slot is ever called while null.
template <class F>
void bind(void* lib, F& slot, const char* name) {
  slot = reinterpret_cast<F>(dlsym(lib, name));
  if (slot == nullptr) {
    std::fprintf(stderr, "missing entry point %s\n", name);
    std::exit(1);
  }
}

// Wall-clock and CPU seconds since a point; the CPU time shows the cost on a loaded machine.
struct Clock {
  std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
  std::clock_t cpu = std::clock();
};
struct Elapsed {
  double wall, cpu;
};
// Wall seconds come from steady_clock, which does not jump when the system clock is set; CPU
// seconds are process time from std::clock scaled by CLOCKS_PER_SEC.
Elapsed since(const Clock& start) {
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count(),
          static_cast<double>(std::clock() - start.cpu) / CLOCKS_PER_SEC};
}
void report(const char* what, Elapsed e, std::size_t values) {
  // The per-value figure uses CPU time: 0.5 s of CPU over 1,000,000 values prints 500 ns.
  std::printf("  %-46s %7.3f s wall %7.3f s cpu  %6.0f ns cpu per value\n", what, e.wall, e.cpu,
              e.cpu * 1e9 / static_cast<double>(values));
}

// Status 1 is success; any other status prints the library's last error code and message, cut to
// 4096 wide characters, and exits with status 1.
void check(const Host& host, int status, const char* what) {
  if (status == 1) return;
  int code = 0;
  wchar_t message[4096] = {};
  host.lastError(&code, message, 4096);
  std::fprintf(stderr, "%s failed: error %d: %ls\n", what, code, message);
  std::exit(1);
}

constexpr int kBatch = 1024;

// Assigns every (tuple, value) in batches; returns the time taken.
Elapsed assignAll(const Host& host, int h, const std::vector<int>& tuples, const std::vector<Val>& values) {
  const Clock start;
  const int n = static_cast<int>(values.size());
  for (int i = 0; i < n; i += kBatch) {
    // The last batch is shorter: 1,000,000 values make 976 full batches of 1024 and a final one of
    // 576.
    const int count = std::min(kBatch, n - i);
    // Tuples are stored two ints per value, so batch i starts at 2 * i; the const_cast only adapts
    // to the entry point's non-const pointer parameters.
    check(host,
          host.assignMulti(h, count, const_cast<int*>(tuples.data()) + 2 * i, const_cast<Val*>(values.data()) + i),
          "OrmixValueAssignMulti");
  }
  return since(start);
}

// Reads every value in batches; returns the time taken and checks the order and the sum.
Elapsed iterateAll(const Host& host, int h, std::size_t expected, double expectedSum) {
  std::vector<int> tuples(2 * kBatch);
  std::vector<Val> values(kBatch);
  std::size_t seen = 0;
  double sum = 0;
  long long previous = -1;
  // Rewinds the handle so iteration starts at the first value; the rewind stays outside the timed
  // part.
  check(host, host.reset(h), "OrmixValueResetHandle");
  const Clock start;
  for (;;) {
    int n = kBatch;
    // Any status other than 1 ends the loop, so a short iteration shows up only in the count check
    // below.
    if (host.nextMulti(h, &n, tuples.data(), values.data()) != 1) break;
    for (int i = 0; i < n; ++i) {
      // Joins the two element numbers into one key, e.g. (2, 235) gives 200235; strictly
      // increasing keys mean ascending order with no repeated tuple, as long as the second number
      // stays below 100000.
      const long long key = static_cast<long long>(tuples[2 * i]) * 100000 + tuples[2 * i + 1];
      if (key <= previous) {
        std::fprintf(stderr, "iteration out of order\n");
        std::exit(1);
      }
      previous = key;
      sum += values[i].d;
    }
    seen += static_cast<std::size_t>(n);
  }
  const Elapsed elapsed = since(start);
  // Comparing sums exactly works because every value is a whole number from 1 to 1000, and
  // whole-number sums of this size stay exact in a double.
  if (seen != expected || sum != expectedSum) {
    std::fprintf(stderr, "iteration gave %zu values (sum %g), expected %zu (sum %g)\n", seen, sum, expected,
                 expectedSum);
    std::exit(1);
  }
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const long requested = argc > 1 ? std::atol(argv[1]) : 1000000;
  // Side of the smallest square grid that holds the values: 1,000,000 gives 1000 and 10 gives 4;
  // the max keeps side at least 1, which the divisions by side below need.
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(std::max(requested, 1L)))));
  const std::size_t total = static_cast<std::size_t>(requested);

  const char* dir = std::getenv("ORMIX_STANDIN_DIR");
  const std::string path = std::string(dir != nullptr ? dir : STANDIN_DEFAULT_DIR) + "/libormix3.so";
  // RTLD_NOW resolves all of the library's symbols at load, so a broken library fails here rather
  // than on a later call.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), dlerror());
    return 1;
  }
  Host host{};
  bind(lib, host.open, "OrmixProjectOpenW");
  bind(lib, host.close, "OrmixProjectClose");
  bind(lib, host.create, "OrmixIdentifierHandleCreateW");
  bind(lib, host.remove, "OrmixIdentifierHandleDelete");
  bind(lib, host.empty, "OrmixIdentifierEmpty");
  bind(lib, host.assignMulti, "OrmixValueAssignMultiW");
  bind(lib, host.nextMulti, "OrmixValueNextMultiW");
  bind(lib, host.retrieve, "OrmixValueRetrieveW");
  bind(lib, host.reset, "OrmixValueResetHandle");
  bind(lib, host.card, "OrmixValueCard");
  bind(lib, host.lastError, "OrmixAPILastErrorW");

  // A set of `side` elements and a parameter over two indices of it.
  std::wstring doc = L"{\"children\": [{\"kind\": \"set\", \"name\": \"S\", \"elements\": [";
  for (int e = 1; e <= side; ++e) doc += (e > 1 ? L",\"e" : L"\"e") + std::to_wstring(e) + L"\"";
  doc +=
      L"]}, {\"kind\": \"index\", \"name\": \"i\", \"set\": \"S\"}, {\"kind\": \"index\", \"name\": \"j\", \"set\": \"S\"},"
      L" {\"kind\": \"parameter\", \"name\": \"P\", \"indices\": [\"i\", \"j\"]}]}";
  int project = 0, h = 0;
  Clock start;
  check(host, host.open(doc.c_str(), &project), "OrmixProjectOpen");
  const Elapsed openTime = since(start);
  check(host, host.create(L"P", nullptr, nullptr, 0x48, &h), "OrmixIdentifierHandleCreate");

  std::vector<int> tuples(2 * total);
  std::vector<Val> values(total);
  double sum = 0;
  for (std::size_t k = 0; k < total; ++k) {
    // Tuple k is (k / side + 1, k % side + 1) in 1-based element numbers, so with side 1000 value
    // 1234 goes to (2, 235) and tuples ascend with k.
    tuples[2 * k] = static_cast<int>(k / static_cast<std::size_t>(side)) + 1;
    tuples[2 * k + 1] = static_cast<int>(k % static_cast<std::size_t>(side)) + 1;
    // Values cycle through 1 to 1000: k = 1234 gets 235.
    values[k].d = static_cast<double>(k % 1000) + 1.0;
    sum += values[k].d;
  }

  std::printf("stand-in runtime, %zu values of a two-index parameter (%d x %d elements), batches of %d\n", total, side,
              side, kBatch);
  report("open the project (the set of elements)", openTime, total);
  report("OrmixValueAssignMulti, ascending tuples", assignAll(host, h, tuples, values), total);
  int n = 0;
  check(host, host.card(h, &n), "OrmixValueCard");
  report("OrmixValueNextMulti, all values", iterateAll(host, h, total, sum), total);
  report("OrmixValueNextMulti, again", iterateAll(host, h, total, sum), total);
  report("OrmixValueAssignMulti, replacing every value", assignAll(host, h, tuples, values), total);

  start = Clock();
  for (std::size_t k = 0; k < total; ++k) {
    Val v{};
    host.retrieve(h, tuples.data() + 2 * k, &v);
  }
  report("OrmixValueRetrieve, one call per value", since(start), total);

  // The same values in random order: the first iteration after the change sorts once.
  std::vector<std::size_t> order(total);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // A fixed seed gives the same shuffle on every run, so timings stay comparable.
  std::shuffle(order.begin(), order.end(), std::mt19937_64(42));
  std::vector<int> shuffledTuples(2 * total);
  std::vector<Val> shuffledValues(total);
  for (std::size_t k = 0; k < total; ++k) {
    // Each tuple keeps its own value, so the tuples and the expected sum stay the same and only
    // the assignment order changes.
    shuffledTuples[2 * k] = tuples[2 * order[k]];
    shuffledTuples[2 * k + 1] = tuples[2 * order[k] + 1];
    shuffledValues[k] = values[order[k]];
  }
  // Emptying first makes the random-order assignment insert every value instead of replacing it.
  check(host, host.empty(h), "OrmixIdentifierEmpty");
  report("OrmixValueAssignMulti, random order", assignAll(host, h, shuffledTuples, shuffledValues), total);
  // iterateAll still demands ascending tuples, so values assigned out of order must come back
  // sorted.
  report("OrmixValueNextMulti, first after the change", iterateAll(host, h, total, sum), total);

  check(host, host.remove(h), "OrmixIdentifierHandleDelete");
  check(host, host.close(project, 0), "OrmixProjectClose");
  return 0;
}
