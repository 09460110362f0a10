// The AVX-512 (F and BW) layer of VectorLoops.h: 64 bytes a vector. Comparisons give mask
// registers, which take the place of AVX2's sign and and-masks in the steps that VectorLoops.h
// names by what they compute. For the files compiled with -mavx512bw (FastKernelsAvx512.cpp, and
// FastKernelsAvx512Vbmi.cpp with VBMI and VNNI as well).
#pragma once

#include "FastKernels.h"
#include "KernelVariants.h"

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics give the lanes their masked forms leave alone a self-initialised
// undefined value, which its own -Wuninitialized and -Wmaybe-uninitialized then report in every
// caller (GCC 13 no longer does).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <type_traits>

namespace SharpenEngine {

namespace {

struct Avx512 {
    using Vector = __m512i;
    using Floats = __m512;
    using Mask16 = __mmask32;
    using Mask8 = __mmask64;
    static constexpr int32_t kBytes = 64;
    // Unaligned row-pass stores cost this width nothing measurable, so its steps stay in order.
    static constexpr bool kAlignedRowStores = false;
    // With two 64-byte unpacks of the centre beside a zero tap the narrow loops on x86-64 are the
    // faster at this width, a multiply more but no widening of row 2N.
    static constexpr bool kCentreBesideRowZero = false;
    static constexpr bool kHasNarrower = true;
    static const KernelSet& Narrower() { return Avx2Kernels(); }

    static Vector Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    static void Store(uint8_t* p, Vector v) { _mm512_storeu_si512(p, v); }
    static Vector Zero() { return _mm512_setzero_si512(); }
    static Vector Set8(char v) { return _mm512_set1_epi8(v); }
    static Vector Set16(int16_t v) { return _mm512_set1_epi16(v); }
    static Vector Set32(int32_t v) { return _mm512_set1_epi32(v); }
    static Vector Broadcast32(uint32_t word) { return _mm512_set1_epi32(static_cast<int>(word)); }
    static Vector EveryLane(const uint8_t* bytes) {
        return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    }
    static Floats SetFloats(float v) { return _mm512_set1_ps(v); }

    static Vector Add16(Vector a, Vector b) { return _mm512_add_epi16(a, b); }
    static Vector Add32(Vector a, Vector b) { return _mm512_add_epi32(a, b); }
    static Vector Sub8(Vector a, Vector b) { return _mm512_sub_epi8(a, b); }
    static Vector Sub16(Vector a, Vector b) { return _mm512_sub_epi16(a, b); }
    static Vector AddSaturatedU8(Vector a, Vector b) { return _mm512_adds_epu8(a, b); }
    static Vector SubSaturatedU8(Vector a, Vector b) { return _mm512_subs_epu8(a, b); }
    static Vector SubSaturatedU16(Vector a, Vector b) { return _mm512_subs_epu16(a, b); }
    static Vector MultiplyLow16(Vector a, Vector b) { return _mm512_mullo_epi16(a, b); }
    static Vector MultiplyHighU16(Vector a, Vector b) { return _mm512_mulhi_epu16(a, b); }
    static Vector MultiplyRound16(Vector a, Vector b) { return _mm512_mulhrs_epi16(a, b); }
    static Vector MultiplyAddBytes(Vector a, Vector b) { return _mm512_maddubs_epi16(a, b); }
    static Vector MultiplyAddWords(Vector a, Vector b) { return _mm512_madd_epi16(a, b); }
    static Vector ShiftRight16(Vector v, __m128i count) { return _mm512_srl_epi16(v, count); }
    static Vector ShiftRight16By8(Vector v) { return _mm512_srli_epi16(v, 8); }
    static Vector ShiftLeft16(Vector v, __m128i count) { return _mm512_sll_epi16(v, count); }
    static Vector ShiftRightArithmetic16(Vector v, __m128i count) { return _mm512_sra_epi16(v, count); }
    static Vector Abs16(Vector v) { return _mm512_abs_epi16(v); }
    static Vector MinU16(Vector a, Vector b) { return _mm512_min_epu16(a, b); }
    static Vector And(Vector a, Vector b) { return _mm512_and_si512(a, b); }
    static Vector Or(Vector a, Vector b) { return _mm512_or_si512(a, b); }
    static Vector UnpackLo8(Vector a, Vector b) { return _mm512_unpacklo_epi8(a, b); }
    static Vector UnpackHi8(Vector a, Vector b) { return _mm512_unpackhi_epi8(a, b); }
    static Vector UnpackLo16(Vector a, Vector b) { return _mm512_unpacklo_epi16(a, b); }
    static Vector UnpackHi16(Vector a, Vector b) { return _mm512_unpackhi_epi16(a, b); }
    static Vector PackUs16(Vector a, Vector b) { return _mm512_packus_epi16(a, b); }
    static Vector PackS32(Vector a, Vector b) { return _mm512_packs_epi32(a, b); }
    static Vector Shuffle8(Vector table, Vector index) { return _mm512_shuffle_epi8(table, index); }
    static Floats ToFloats(Vector v) { return _mm512_cvtepi32_ps(v); }
    static Floats MultiplyFloats(Floats a, Floats b) { return _mm512_mul_ps(a, b); }
    static Vector Truncate(Floats v) { return _mm512_cvttps_epi32(v); }

    // The combine's steps by the sign of d and by masks.
    static Vector MinusOneWhereNegative16(Vector d) { return _mm512_srai_epi16(d, 15); }
    static Vector AddBySignOf16(Vector original, Vector change, Vector d) {
        return _mm512_mask_sub_epi16(_mm512_add_epi16(original, change), _mm512_movepi16_mask(d), original, change);
    }
    static Vector SubtractBySignOf16(Vector detail, Vector t, Vector d) {
        return _mm512_mask_add_epi16(_mm512_sub_epi16(detail, t), _mm512_movepi16_mask(d), detail, t);
    }
    static Mask16 Greater16(Vector a, Vector b) { return _mm512_cmpgt_epi16_mask(a, b); }
    static Vector AddWhere16(Vector a, Mask16 where, Vector b) { return _mm512_mask_add_epi16(a, where, a, b); }
    static Vector MinusOneWhereEqual16(Vector v, Vector a, Vector b) {
        return _mm512_mask_sub_epi16(v, _mm512_cmpeq_epi16_mask(a, b), v, _mm512_set1_epi16(1));
    }
    static Vector MinusOneUpTo16(Vector v, Vector limit) {
        return _mm512_mask_sub_epi16(v, _mm512_cmple_epi16_mask(v, limit), v, _mm512_set1_epi16(1));
    }
    static Mask8 Equal8(Vector a, Vector b) { return _mm512_cmpeq_epi8_mask(a, b); }
    static Mask8 OrMasks(Mask8 a, Mask8 b) { return _kor_mask64(a, b); }
    static Vector DropWhere8(Vector r, Mask8 where) { return _mm512_mask_subs_epu8(r, where, r, _mm512_set1_epi8(1)); }
    static Mask8 Below8(Mask8 where, Vector r, Vector limit) { return _mm512_mask_cmplt_epu8_mask(where, r, limit); }
    static Vector DropBelow8(Vector r, Mask8 where) { return DropWhere8(r, where); }

    // Group taps as GroupTap holds them. Every combine fuses with the blur: on x86-64 the 32
    // registers hold its constants beside the blur's, and 32-bit x86 has no slot loops at this
    // width that the combines would have to be kept apart from (see the AVX2 layer).
    template <class Rows>
    using WideTap = GroupTap<Avx512>;
    template <class Variant>
    static bool CombinesApart(const BlurPlan&) { return false; }
    template <class Rows, class Sink>
    static bool NarrowShortcut(const Rows&, const BlurPlan&, int32_t, const Sink&, int32_t&) { return false; }
};

}  // namespace

}  // namespace SharpenEngine
