/*
 * Stores embedding vectors as 4-bit codes, finds the nearest ones by approximate cosine similarity
 * and keeps loaded indexes in a process-wide cache. create sets default value ranges, train may
 * fit them to sample data, and add or add_one then quantise with them; training must come first
 * because stored codes can only be read with the ranges they were written with. search scans the
 * codes with an integer dot product, on AVX2 where available. find_or_load_vector_index ties it
 * together: cache lookup, load from the database, then an insertion guarded by a per-owner
 * generation number that invalidate raises.
 */
#include "agent/memory/vector_index.h"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <queue>
#include <thread>

#include "core/log.h"
#include "db/memory_chunk_queries.h"

namespace orvo::agent::memory {

namespace {

const core::Logger& search_log() {
    static const core::Logger l("orvo_agent::search");
    return l;
}
const core::Logger& adapter_log() {
    static const core::Logger l("orvo_agent::search_adapter");
    return l;
}

// Coordinates of normalised vectors spread about 1/sqrt(d); ranges reach
// 2.5 times that spread each way, outliers are clipped.
constexpr float k_range_sigmas = 2.5f;
constexpr int k_levels = 15;  // codes 0..15

std::atomic<bool> g_force_portable{false};

bool cpu_has_avx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

bool use_avx2() { return cpu_has_avx2() && !g_force_portable.load(std::memory_order_relaxed); }

double norm_of(std::span<const float> v) {
    double s = 0;
    for (float x : v) s += static_cast<double>(x) * x;
    return std::sqrt(s);
}

// Integer dot product of one vector's codes with the query's 8-bit weights.
// Codes of a 64-coordinate block sit in 32 bytes: coordinate j of the block
// in the low nibble of byte j, coordinate 32 + j in its high nibble.
std::int32_t dot_portable(const std::uint8_t* codes, const std::int8_t* w, std::size_t code_bytes) {
    // code_bytes is a multiple of 32 because create pads the dimension to 64, so whole blocks are
    // read without a tail. Each block of 32 code bytes goes with 64 weights, hence the offset b *
    // 2.
    std::int32_t sum = 0;
    for (std::size_t b = 0; b < code_bytes; b += 32) {
        const std::int8_t* wb = w + b * 2;
        for (std::size_t j = 0; j < 32; ++j) {
            const std::uint8_t c = codes[b + j];
            sum += static_cast<std::int32_t>(c & 0x0F) * wb[j] + static_cast<std::int32_t>(c >> 4) * wb[32 + j];
        }
    }
    return sum;
}

__attribute__((target("avx2"))) std::int32_t dot_avx2(const std::uint8_t* codes, const std::int8_t* w,
                                                      std::size_t code_bytes) {
    const __m256i low_mask = _mm256_set1_epi8(0x0F);
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i acc = _mm256_setzero_si256();
    for (std::size_t b = 0; b < code_bytes; b += 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + b));
        const __m256i lo = _mm256_and_si256(c, low_mask);
        // AVX2 has no 8-bit shift, so 16-bit lanes are shifted; the mask then removes the bits
        // that came in from the neighbouring byte.
        const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(c, 4), low_mask);
        const __m256i wl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + b * 2));
        const __m256i wh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + b * 2 + 32));
        // Codes are at most 15 and weights at most 127 in size: the pair sums
        // of maddubs stay far below the 16-bit limit.
        const __m256i pl = _mm256_madd_epi16(_mm256_maddubs_epi16(lo, wl), ones);
        const __m256i ph = _mm256_madd_epi16(_mm256_maddubs_epi16(hi, wh), ones);
        acc = _mm256_add_epi32(acc, _mm256_add_epi32(pl, ph));
    }
    __m128i s = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
}

// Little-endian binary32 values into `out` (exactly out.size() of them).
void decode_floats(std::span<const std::uint8_t> bytes, std::span<float> out) {
    if constexpr (std::endian::native == std::endian::little) {
        // memcpy is used because the byte buffer needn't be aligned for float. `bytes` must hold
        // at least out.size() * 4 bytes, which load_vector_index ensures by its size test.
        std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::uint32_t bits = 0;
            // Byte 0 is the lowest: 00 00 80 3F becomes 0x3F800000, which is 1.0f.
            for (int b = 0; b < 4; ++b) bits |= static_cast<std::uint32_t>(bytes[i * 4 + b]) << (8 * b);
            out[i] = std::bit_cast<float>(bits);
        }
    }
}

// index is the position in ids_ and codes_, not the caller's id.
struct Scored {
    double score;
    std::size_t index;
};
// Orders the heap with the weakest match on top: lower score, then the
// larger position (ids are compared at the end).
struct WeakerFirst {
    // priority_queue keeps the element that orders last on top, so the stronger match has to
    // compare as less.
    bool operator()(const Scored& a, const Scored& b) const {
        if (a.score != b.score) return a.score > b.score;
        return a.index < b.index;
    }
};

}  // namespace

std::string_view VectorIndex::kernel_name() { return use_avx2() ? "avx2" : "portable"; }
void VectorIndex::force_portable_kernel(bool on) { g_force_portable.store(on); }

MemoryResult<VectorIndex> VectorIndex::create(std::size_t dimension, int bits) {
    if (bits != 4)
        return std::unexpected(
            MemoryError::invalid_input("unsupported bit width " + std::to_string(bits) + " (only 4)"));
    if (dimension == 0 || dimension % 8 != 0) {
        return std::unexpected(
            MemoryError::invalid_input("dimension " + std::to_string(dimension) + " is not a positive multiple of 8"));
    }
    VectorIndex idx;
    idx.dim_ = dimension;
    // Rounds up to whole 64-coordinate blocks, two codes to a byte: dimension 72 gives padded_ 128
    // and 64 code bytes per vector.
    idx.padded_ = (dimension + 63) / 64 * 64;
    idx.code_bytes_ = idx.padded_ / 2;
    // For dimension 64, r is 2.5 / 8 = 0.3125, the step 0.625 / 15 = 0.0417 and its inverse 24.
    // These ranges serve until train replaces them, or for good when it has too little data.
    const float r = k_range_sigmas / std::sqrt(static_cast<float>(dimension));
    idx.lo_.assign(dimension, -r);
    idx.step_.assign(dimension, 2 * r / k_levels);
    idx.inv_step_.assign(dimension, k_levels / (2 * r));
    return idx;
}

MemoryResult<void> VectorIndex::train(std::span<const float> vectors) {
    if (!ids_.empty()) return std::unexpected(MemoryError::invalid_input("the index already holds vectors"));
    if (vectors.size() % dim_ != 0)
        return std::unexpected(MemoryError::invalid_input("the vector buffer is not a whole number of vectors"));
    const std::size_t n = vectors.size() / dim_;
    if (n < 2) return {};  // too few to say anything about the spread
    std::vector<double> sum(dim_, 0.0), sq(dim_, 0.0);
    std::size_t used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto v = vectors.subspan(i * dim_, dim_);
        const double nv = norm_of(v);
        // Zero vectors have no direction and would divide by zero; they are left out of the count
        // too, so they don't pull the mean.
        if (nv == 0) continue;
        ++used;
        for (std::size_t d = 0; d < dim_; ++d) {
            const double x = v[d] / nv;
            sum[d] += x;
            sq[d] += x * x;
        }
    }
    if (used < 2) return {};
    const float fallback = k_range_sigmas / std::sqrt(static_cast<float>(dim_));
    for (std::size_t d = 0; d < dim_; ++d) {
        const double mean = sum[d] / used;
        // Rounding can push the difference slightly below zero, and sqrt would then give NaN.
        const double var = std::max(0.0, sq[d] / used - mean * mean);
        // A coordinate with mean 0.02 and deviation 0.04 gets half = 0.1, so lo = -0.08 and step =
        // 0.2 / 15 = 0.0133. With zero variance the step would be zero and its inverse infinite,
        // so such a coordinate takes the default width around its mean.
        const double half = var > 0 ? k_range_sigmas * std::sqrt(var) : fallback;
        lo_[d] = static_cast<float>(mean - half);
        step_[d] = static_cast<float>(2 * half / k_levels);
        inv_step_[d] = 1.0f / step_[d];
    }
    trained_ = true;
    return {};
}

// Normalises v, codes each coordinate to the nearest of 16 levels, packs the codes in the layout
// the dot kernels read, and returns the length of the vector the codes stand for. search divides
// by that length, because the decoded vector is no longer exactly of length 1.
void VectorIndex::quantise_into(std::span<const float> v, std::uint8_t* codes, float& recon_norm) const {
    const double nv = norm_of(v);
    const float inv_norm = nv > 0 ? static_cast<float>(1.0 / nv) : 0.0f;
    // Scratch kept per thread to save an allocation for each vector; assign clears it, so the
    // padding codes are 0.
    thread_local std::vector<std::uint8_t> c;
    c.assign(padded_, 0);
    float rn = 0;
    for (std::size_t d = 0; d < dim_; ++d) {
        // Adding 0.5 and truncating rounds to nearest. With lo = -0.3125 and an inverse step of
        // 24, a value of 0.1 gives 9.9 + 0.5 = 10.4, so code 10, which decodes to about 0.104.
        float t = (v[d] * inv_norm - lo_[d]) * inv_step_[d] + 0.5f;
        // The upper bound 15.5 truncates to 15. Without the clamp an outlier would overflow the
        // four bits or be negative, which the cast to uint8_t can't represent.
        t = std::clamp(t, 0.0f, static_cast<float>(k_levels) + 0.5f);
        const auto code = static_cast<std::uint8_t>(t);
        c[d] = code;
        const float r = lo_[d] + static_cast<float>(code) * step_[d];
        rn += r * r;
    }
    for (std::size_t b = 0; b < padded_ / 64; ++b) {
        const std::uint8_t* src = c.data() + b * 64;
        std::uint8_t* dst = codes + b * 32;
        for (std::size_t j = 0; j < 32; ++j) dst[j] = static_cast<std::uint8_t>(src[j] | (src[32 + j] << 4));
    }
    recon_norm = std::sqrt(rn);
}

MemoryResult<void> VectorIndex::add(std::span<const float> vectors, std::span<const std::int64_t> ids) {
    if (vectors.size() % dim_ != 0)
        return std::unexpected(MemoryError::invalid_input("the vector buffer is not a whole number of vectors"));
    const std::size_t n = vectors.size() / dim_;
    if (n != ids.size()) {
        return std::unexpected(
            MemoryError::invalid_input(std::to_string(ids.size()) + " ids for " + std::to_string(n) + " vectors"));
    }
    // Sorting a copy brings repeated ids together ({7, 3, 7} becomes {3, 7, 7}). Every id is
    // checked before the first change, so a refused call leaves the index as it was.
    std::vector<std::int64_t> fresh(ids.begin(), ids.end());
    std::sort(fresh.begin(), fresh.end());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        if ((i > 0 && fresh[i] == fresh[i - 1]) || id_set_.contains(fresh[i])) {
            return std::unexpected(
                MemoryError::invalid_input("id " + std::to_string(fresh[i]) + " is already present"));
        }
    }
    const std::size_t first = ids_.size();
    codes_.resize((first + n) * code_bytes_, 0);
    recon_norms_.resize(first + n);
    for (std::size_t i = 0; i < n; ++i) {
        quantise_into(vectors.subspan(i * dim_, dim_), codes_.data() + (first + i) * code_bytes_,
                      recon_norms_[first + i]);
    }
    // A position must mean the same vector in codes_, recon_norms_ and ids_, so the ids go in by
    // input order, not from the sorted copy.
    ids_.insert(ids_.end(), ids.begin(), ids.end());
    id_set_.insert(ids.begin(), ids.end());
    return {};
}

MemoryResult<void> VectorIndex::add_one(std::span<const float> vector, std::int64_t id) {
    if (vector.size() != dim_) {
        return std::unexpected(MemoryError::invalid_input("vector dimension " + std::to_string(vector.size()) +
                                                          " differs from index dimension " + std::to_string(dim_)));
    }
    if (id_set_.contains(id)) {
        return std::unexpected(MemoryError::invalid_input("id " + std::to_string(id) + " is already present"));
    }
    const std::size_t at = ids_.size();
    codes_.resize((at + 1) * code_bytes_, 0);
    recon_norms_.resize(at + 1);
    quantise_into(vector, codes_.data() + at * code_bytes_, recon_norms_[at]);
    ids_.push_back(id);
    id_set_.insert(id);
    return {};
}

std::vector<VectorMatch> VectorIndex::search(std::span<const float> query, std::size_t k) const {
    if (k == 0 || ids_.empty() || query.size() != dim_) return {};
    const double qn = norm_of(query);
    if (qn == 0) return {};
    // score(i) = sum_d q_d * (lo_d + code_d * step_d) / |recon_i|
    //          = (base + scale * sum_d w8_d * code_d) / |recon_i|
    std::vector<double> w(padded_, 0.0);
    double base = 0, wmax = 0;
    for (std::size_t d = 0; d < dim_; ++d) {
        const double q = query[d] / qn;
        base += q * lo_[d];
        w[d] = q * step_[d];
        wmax = std::max(wmax, std::abs(w[d]));
    }
    // Maps the largest weight to 127 to use the int8 range: with wmax 0.0254, scale is 0.0002 and
    // a weight of 0.01 becomes 50. The 1.0 avoids dividing by zero.
    const double scale = wmax > 0 ? wmax / 127.0 : 1.0;
    std::vector<std::int8_t> w8(padded_, 0);
    for (std::size_t d = 0; d < dim_; ++d) w8[d] = static_cast<std::int8_t>(std::lround(w[d] / scale));

    const bool avx2 = use_avx2();
    const std::size_t n = ids_.size();
    const std::size_t kk = std::min(k, n);
    auto scan = [&](std::size_t from, std::size_t to) {
        std::priority_queue<Scored, std::vector<Scored>, WeakerFirst> heap;
        for (std::size_t i = from; i < to; ++i) {
            const std::uint8_t* c = codes_.data() + i * code_bytes_;
            const std::int32_t dot =
                avx2 ? dot_avx2(c, w8.data(), code_bytes_) : dot_portable(c, w8.data(), code_bytes_);
            const double rn = recon_norms_[i];
            double s = rn > 0 ? (base + scale * dot) / rn : 0.0;
            s = std::clamp(s, -1.0, 1.0);
            if (heap.size() < kk) {
                heap.push({s, i});
            } else if (WeakerFirst{}(Scored{s, i}, heap.top())) {
                heap.pop();
                heap.push({s, i});
            }
        }
        std::vector<Scored> out;
        out.reserve(heap.size());
        while (!heap.empty()) {
            out.push_back(heap.top());
            heap.pop();
        }
        return out;
    };

    // Large indexes are scanned in slices on a few threads of their own.
    const std::size_t work = n * code_bytes_;
    const std::size_t hw = std::max(1u, std::thread::hardware_concurrency());
    // Threads start at 8 MiB of codes: at dimension 1536 a vector takes 768 bytes, so that is from
    // 10,923 vectors on.
    const std::size_t parts = work >= (std::size_t{8} << 20) ? std::min<std::size_t>(4, hw) : 1;
    std::vector<Scored> all;
    if (parts == 1) {
        all = scan(0, n);
    } else {
        std::vector<std::vector<Scored>> results(parts);
        std::vector<std::thread> threads;
        const std::size_t per = (n + parts - 1) / parts;
        for (std::size_t p = 1; p < parts; ++p) {
            // Each thread writes its own slot of a vector sized beforehand, and the calling thread
            // takes slice 0, so no lock is needed.
            threads.emplace_back([&, p] { results[p] = scan(std::min(n, p * per), std::min(n, (p + 1) * per)); });
        }
        results[0] = scan(0, std::min(n, per));
        for (auto& t : threads) t.join();
        for (auto& r : results) all.insert(all.end(), r.begin(), r.end());
    }
    // A slice returns its best kk matches, so its share of the overall best kk is among them; up
    // to parts * kk are sorted here and cut below. Equal scores are ordered by id.
    std::sort(all.begin(), all.end(), [&](const Scored& a, const Scored& b) {
        if (a.score != b.score) return a.score > b.score;
        return ids_[a.index] < ids_[b.index];
    });
    if (all.size() > kk) all.resize(kk);
    std::vector<VectorMatch> out;
    out.reserve(all.size());
    for (const auto& s : all) out.push_back({ids_[s.index], s.score});
    return out;
}

std::size_t VectorIndex::memory_bytes() const {
    return codes_.capacity() + recon_norms_.capacity() * sizeof(float) + ids_.capacity() * sizeof(std::int64_t) +
           (lo_.capacity() + step_.capacity()) * sizeof(float) +
           id_set_.size() * (sizeof(std::int64_t) + 2 * sizeof(void*)) + id_set_.bucket_count() * sizeof(void*);
}

double cosine_similarity(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * b[i];
        na += static_cast<double>(a[i]) * a[i];
        nb += static_cast<double>(b[i]) * b[i];
    }
    const double denom = std::sqrt(na) * std::sqrt(nb);
    // A zero vector gives denom 0, and infinite or NaN input gives one that isn't finite; both
    // count as no similarity.
    if (denom == 0 || !std::isfinite(denom)) return 0.0;
    const double s = dot / denom;
    if (std::isnan(s)) return 0.0;
    return std::clamp(s, -1.0, 1.0);
}

// ---- cache ----

VectorIndexCache& VectorIndexCache::global() {
    static VectorIndexCache* cache = new VectorIndexCache();  // used by tasks still running at exit
    return *cache;
}

// The returned handle shares ownership, so an index in use outlives its removal from the cache.
IndexHandle VectorIndexCache::lookup(std::string_view owner, std::string_view model) const {
    std::shared_lock lk(mu_);
    auto it = entries_.find(std::pair<std::string, std::string>(owner, model));
    return it == entries_.end() ? nullptr : it->second;
}

std::uint64_t VectorIndexCache::generation(std::string_view owner) const {
    std::shared_lock lk(mu_);
    auto it = generations_.find(owner);
    return it == generations_.end() ? 0 : it->second;
}

bool VectorIndexCache::insert_if_current(std::string_view owner, IndexHandle index, std::uint64_t seen_generation) {
    if (!index) return false;
    std::unique_lock lk(mu_);
    auto g = generations_.find(owner);
    // An owner without an entry counts as generation 0, as generation() reports it. A mismatch
    // means the owner was invalidated while the index was loading, so it may lack newer chunks and
    // isn't stored.
    if ((g == generations_.end() ? 0 : g->second) != seen_generation) return false;
    entries_[{std::string(owner), index->model}] = std::move(index);
    return true;
}

bool VectorIndexCache::invalidate(std::string_view owner) {
    std::unique_lock lk(mu_);
    // The generation rises even if no index is cached, since one may be loading right now and must
    // then be refused by insert_if_current.
    auto g = generations_.find(owner);
    if (g == generations_.end()) {
        generations_.emplace(std::string(owner), 1);
    } else {
        ++g->second;
    }
    bool removed = false;
    // Entries are ordered by owner, then model, so one owner's indexes lie side by side and the
    // loop can stop at the first other owner.
    for (auto it = entries_.lower_bound(std::pair<std::string, std::string>(owner, ""));
         it != entries_.end() && it->first.first == owner;) {
        it = entries_.erase(it);
        removed = true;
    }
    return removed;
}

std::size_t VectorIndexCache::size() const {
    std::shared_lock lk(mu_);
    return entries_.size();
}

void VectorIndexCache::clear() {
    std::unique_lock lk(mu_);
    entries_.clear();
    generations_.clear();
}

void invalidate_vector_index(std::string_view owner) {
    if (VectorIndexCache::global().invalidate(owner)) {
        adapter_log().debug("invalidated vector index after embed", {{"user_id", owner}});
    }
}

std::optional<VectorIndex> load_vector_index(const db::Store& store, std::string_view owner, std::string_view model) {
    auto rows = db::list_chunk_embeddings(store, owner, model);
    if (!rows || rows->empty()) return std::nullopt;
    // The first row sets the dimension; rows of another size are passed over below. An empty first
    // embedding gives 0, which create refuses.
    const std::size_t dim = (*rows)[0].embedding.size() / 4;
    auto index = VectorIndex::create(dim, 4);
    if (!index) return std::nullopt;
    index->model = std::string(model);

    // Decoded vectors of the dimension, for training and then adding.
    std::vector<float> decoded;
    std::vector<std::size_t> usable;
    usable.reserve(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if ((*rows)[i].embedding.size() / 4 == dim) usable.push_back(i);
    }
    // Train on a sample of at most 20,000 vectors spread over the rows.
    const std::size_t sample = std::min<std::size_t>(usable.size(), 20'000);
    decoded.resize(sample * dim);
    for (std::size_t s = 0; s < sample; ++s) {
        // Evenly spaced picks: with 50,000 usable rows, s = 0, 1, 2, 3 takes 0, 2, 5, 7. Up to
        // 20,000 rows, each is taken once.
        const auto& row = (*rows)[usable[s * usable.size() / sample]];
        decode_floats(row.embedding, std::span<float>(decoded.data() + s * dim, dim));
    }
    (void)index->train(decoded);
    decoded = {};

    std::vector<float> v(dim);
    for (std::size_t i : usable) {
        const auto& row = (*rows)[i];
        decode_floats(row.embedding, v);
        if (auto r = index->add_one(v, row.chunk_id); !r) {
            search_log().warn("failed to add vector to index",
                              {{"chunk_id", row.chunk_id}, {"error", r.error().message()}});
        }
    }
    search_log().debug("loaded vector index from database",
                       {{"user_id", owner}, {"vectors", index->size()}, {"dims", dim}});
    return std::move(*index);
}

IndexHandle find_or_load_vector_index(const db::Store& store, std::string_view owner, std::string_view model) {
    auto& cache = VectorIndexCache::global();
    if (auto hit = cache.lookup(owner, model)) return hit;
    // Must be read before the load: an invalidation during the load then makes the insert fail.
    // Read afterwards, the new number would let a stale index into the cache.
    const std::uint64_t gen = cache.generation(owner);
    auto loaded = load_vector_index(store, owner, model);
    if (!loaded) return nullptr;
    auto handle = std::make_shared<const VectorIndex>(std::move(*loaded));
    adapter_log().debug("cached vector index", {{"user_id", owner}});
    (void)cache.insert_if_current(owner, handle, gen);
    // Returned even when the cache refused it: this caller gets the index as it was loaded, and a
    // later call that finds nothing cached loads again.
    return handle;
}

}  // namespace orvo::agent::memory
