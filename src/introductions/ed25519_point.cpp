// The curve-point test of an Ed25519 public key, in plain field arithmetic modulo
// p = 2^255 - 19 (five 51-bit limbs). It answers whether x^2 = (y^2 - 1) / (d y^2 + 1) has a
// solution, which is what decoding the key needs; the sign bit only picks x or -x.
#include <cstdint>

#include "introductions/nyr_introduction.h"

namespace quorvel {

namespace {

__extension__ typedef unsigned __int128 u128;  // GCC and Clang on 64-bit targets
constexpr std::uint64_t kMask51 = (std::uint64_t{1} << 51) - 1;

struct Fe {
  std::uint64_t v[5];
};

// The low 255 bits of the little-endian bytes; values from p to 2^255 - 1 stand for value - p.
Fe fe_from_bytes(const std::uint8_t* s) {
  auto load64 = [s](int at) {
    std::uint64_t x = 0;
    for (int i = 7; i >= 0; --i) x = (x << 8) | s[at + i];
    return x;
  };
  Fe r;
  r.v[0] = load64(0) & kMask51;
  r.v[1] = (load64(6) >> 3) & kMask51;
  r.v[2] = (load64(12) >> 6) & kMask51;
  r.v[3] = (load64(19) >> 1) & kMask51;
  r.v[4] = (load64(24) >> 12) & kMask51;
  return r;
}

Fe fe_carry(const u128 t[5]) {
  Fe r;
  u128 c = 0;
  u128 x[5] = {t[0], t[1], t[2], t[3], t[4]};
  for (int i = 0; i < 5; ++i) {
    x[i] += c;
    r.v[i] = static_cast<std::uint64_t>(x[i]) & kMask51;
    c = x[i] >> 51;
  }
  // 2^255 = 19 (mod p)
  std::uint64_t low = r.v[0] + static_cast<std::uint64_t>(c) * 19;
  r.v[0] = low & kMask51;
  r.v[1] += low >> 51;
  return r;
}

Fe fe_mul(const Fe& a, const Fe& b) {
  const std::uint64_t* x = a.v;
  const std::uint64_t* y = b.v;
  const std::uint64_t y1 = y[1] * 19, y2 = y[2] * 19, y3 = y[3] * 19, y4 = y[4] * 19;
  const u128 t[5] = {
      (u128)x[0] * y[0] + (u128)x[1] * y4 + (u128)x[2] * y3 + (u128)x[3] * y2 + (u128)x[4] * y1,
      (u128)x[0] * y[1] + (u128)x[1] * y[0] + (u128)x[2] * y4 + (u128)x[3] * y3 + (u128)x[4] * y2,
      (u128)x[0] * y[2] + (u128)x[1] * y[1] + (u128)x[2] * y[0] + (u128)x[3] * y4 + (u128)x[4] * y3,
      (u128)x[0] * y[3] + (u128)x[1] * y[2] + (u128)x[2] * y[1] + (u128)x[3] * y[0] + (u128)x[4] * y4,
      (u128)x[0] * y[4] + (u128)x[1] * y[3] + (u128)x[2] * y[2] + (u128)x[3] * y[1] + (u128)x[4] * y[0],
  };
  return fe_carry(t);
}

Fe fe_sq(const Fe& a) { return fe_mul(a, a); }

Fe fe_sq_times(Fe a, int n) {
  for (int i = 0; i < n; ++i) a = fe_sq(a);
  return a;
}

// a + b + 2p - c: stays positive for limbs below 2^52.
Fe fe_add_sub(const Fe& a, const Fe& b, const Fe& c) {
  constexpr std::uint64_t two_p[5] = {0xFFFFFFFFFFFDA, 0xFFFFFFFFFFFFE, 0xFFFFFFFFFFFFE,
                                      0xFFFFFFFFFFFFE, 0xFFFFFFFFFFFFE};
  u128 t[5];
  for (int i = 0; i < 5; ++i) t[i] = (u128)a.v[i] + b.v[i] + two_p[i] - c.v[i];
  return fe_carry(t);
}

// The canonical value (below p) as limbs, for comparisons.
Fe fe_reduce(Fe a) {
  // Carry until every limb is below 2^51 (the value is then below 2^255).
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      a.v[i + 1] += a.v[i] >> 51;
      a.v[i] &= kMask51;
    }
    a.v[0] += 19 * (a.v[4] >> 51);
    a.v[4] &= kMask51;
  }
  // q = 1 exactly when a >= p, that is when a + 19 reaches 2^255.
  std::uint64_t q = (a.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (a.v[i] + q) >> 51;
  a.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= kMask51;
  }
  a.v[4] &= kMask51;  // drops the 2^255 that stands for p
  return a;
}

bool fe_equals(const Fe& a, const Fe& b) {
  const Fe x = fe_reduce(a), y = fe_reduce(b);
  for (int i = 0; i < 5; ++i) {
    if (x.v[i] != y.v[i]) return false;
  }
  return true;
}

// z^((p-1)/2): 1 for a non-zero square, p - 1 for a non-square, 0 for zero.
// (p-1)/2 = (2^250 - 1) * 2^4 + 6.
Fe fe_legendre(const Fe& z) {
  const Fe z2 = fe_sq(z);
  const Fe z9 = fe_mul(fe_sq_times(z2, 2), z);
  const Fe z11 = fe_mul(z9, z2);
  const Fe z_5_0 = fe_mul(fe_sq(z11), z9);
  const Fe z_10_0 = fe_mul(fe_sq_times(z_5_0, 5), z_5_0);
  const Fe z_20_0 = fe_mul(fe_sq_times(z_10_0, 10), z_10_0);
  const Fe z_40_0 = fe_mul(fe_sq_times(z_20_0, 20), z_20_0);
  const Fe z_50_0 = fe_mul(fe_sq_times(z_40_0, 10), z_10_0);
  const Fe z_100_0 = fe_mul(fe_sq_times(z_50_0, 50), z_50_0);
  const Fe z_200_0 = fe_mul(fe_sq_times(z_100_0, 100), z_100_0);
  const Fe z_250_0 = fe_mul(fe_sq_times(z_200_0, 50), z_50_0);
  const Fe z6 = fe_sq(fe_mul(z2, z));
  return fe_mul(fe_sq_times(z_250_0, 4), z6);
}

constexpr std::uint8_t kD[32] = {
    0xa3, 0x78, 0x59, 0x13, 0xca, 0x4d, 0xeb, 0x75, 0xab, 0xd8, 0x41, 0x41, 0x4d, 0x0a, 0x70, 0x00,
    0x98, 0xe8, 0x79, 0x77, 0x79, 0x40, 0xc7, 0x8c, 0x73, 0xfe, 0x6f, 0x2b, 0xee, 0x6c, 0x03, 0x52};

}  // namespace

bool is_ed25519_point(const PublicKey& public_key) {
  const Fe one = {{1, 0, 0, 0, 0}};
  const Fe zero = {{0, 0, 0, 0, 0}};
  const Fe y = fe_from_bytes(public_key.data());
  const Fe d = fe_from_bytes(kD);
  const Fe y2 = fe_sq(y);
  const Fe u = fe_add_sub(y2, zero, one);             // y^2 - 1
  const Fe v = fe_add_sub(fe_mul(d, y2), one, zero);  // d y^2 + 1, never zero
  // u / v is a square exactly when u v is (v^2 being one), and zero when u is.
  const Fe chi = fe_legendre(fe_mul(u, v));
  return fe_equals(chi, one) || fe_equals(chi, zero);
}

}  // namespace quorvel
