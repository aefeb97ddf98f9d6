// The cache of the import's hot loop: cell text to element number. It lives for one call and is
// owned by one column binding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace ormix_tables {

// Maps the bytes of a cell's text to an element number; "not found" (0) is kept like any other
// answer. Open addressing with linear probing over a power-of-two table, keys stored back to back
// in one buffer, so that a lookup hashes the cell's bytes once and compares them once, without
// making a string. Two guesses come before the hash: the entry found last (sorted tables repeat
// an index's element for many rows in a row), then the entry that followed it the last time it
// was found (an inner index cycles through its elements in the same order under every outer one).
class TextElementCache {
 public:
  // The element cached for `text`, or null when the text was never entered.
  const std::int32_t* find(std::string_view text) {
    if (last_ != kNone) {
      Slot& last = slots_[last_];
      if (matches(last, text)) return &last.element;
      if (last.next != kNone && matches(slots_[last.next], text)) {
        last_ = last.next;
        return &slots_[last_].element;
      }
    }
    if (slots_.empty()) return nullptr;
    const std::uint64_t h = hash(text);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.length == kEmpty) return nullptr;
      if (s.hash == h && matches(s, text)) {
        follow(i);
        return &s.element;
      }
    }
  }

  // Enters `text`, which find() did not know.
  void insert(std::string_view text, std::int32_t element) {
    if ((count_ + 1) * 4 > slots_.size() * 3) grow();
    const std::uint64_t h = hash(text);
    std::size_t i = h & mask_;
    while (slots_[i].length != kEmpty) i = (i + 1) & mask_;
    slots_[i] = Slot{h, keys_.size(), text.size(), element, kNone};
    keys_.append(text);
    ++count_;
    follow(i);
  }

  std::size_t size() const { return count_; }

  static std::uint64_t hash(std::string_view text) {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ (text.size() * 0xC2B2AE3D27D4EB4Full);
    const char* p = text.data();
    std::size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 32;
    }
    if (n > 0) h = (h ^ tail(p, n)) * 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 32);
  }

 private:
  static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;
    std::size_t length = kEmpty;
    std::int32_t element = 0;
    std::size_t next = kNone;  // the entry found after this one the last time
  };

  // Makes slot i the entry found last, and the successor of the one found before it.
  void follow(std::size_t i) {
    if (last_ != kNone) slots_[last_].next = i;
    last_ = i;
  }

  // Element names are short: comparing them word by word in line beats a call of memcmp.
  bool matches(const Slot& s, std::string_view text) const {
    if (s.length != text.size()) return false;
    const char* a = keys_.data() + s.offset;
    const char* b = text.data();
    std::size_t n = text.size();
    for (; n >= 8; a += 8, b += 8, n -= 8) {
      std::uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return false;
    }
    return n == 0 || tail(a, n) == tail(b, n);
  }

  // The last 1 to 7 bytes of a key as one word; every byte takes part (the loads may overlap), so
  // two tails of the same length are equal exactly when their words are.
  static std::uint64_t tail(const char* p, std::size_t n) {
    if (n >= 4) {
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + n - 4, 4);
      return (static_cast<std::uint64_t>(hi) << 32) | lo;
    }
    const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
    return byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16);
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.length == kEmpty) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].length != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
      slots_[i].next = kNone;  // slot numbers changed
    }
    last_ = kNone;
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
  std::string keys_;
  std::size_t last_ = kNone;
};

}  // namespace ormix_tables
