/*
 * Keeps a scanned file tree as parallel columns indexed by node id, and turns the raw nodes into
 * sorted, summed folders. Nodes are pushed first, with their child runs set; `finalize` then sums
 * sizes and counts upwards, settles folder categories and sorts each run by size, on one thread or
 * several with the same result. After that the tree can still gain a synthetic child, lose a
 * subtree or take in another measured tree, and each of these corrects the sums of the ancestors
 * in place. A folder's children are a run in `children_`, given by a start and a count, so
 * changing a run's members means writing a new run at the end. Removed nodes keep their ids and
 * are only marked, so ids held by callers stay valid. The block helpers at the top manage raw
 * memory, with the size of a block deciding which allocator owns it.
 */
#include <vusk_core/tree.hpp>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <limits>
#include <memory>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <system_error>
#include <thread>

#include <sched.h>
#include <sys/mman.h>

#include <vusk_base/text.hpp>
#include <vusk_core/error.hpp>

namespace vusk_core::tree {

namespace {
constexpr std::size_t page = 4096;
constexpr std::size_t huge_page = std::size_t{2} << 20;
// Blocks from this size on get their own mapping; smaller ones come from malloc.
constexpr std::size_t mapped_from = std::size_t{1} << 20;

// Rounds up to whole pages, which the mask can do because a page is a power of two: 1048577 bytes
// become 1052672. Mapping, remapping and unmapping must all round alike, or part of a block would
// be left mapped.
std::size_t mapped_size(std::size_t bytes) { return (bytes + page - 1) & ~(page - 1); }

void* map_block(std::size_t bytes) {
    void* p = ::mmap(nullptr, mapped_size(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Failure becomes null, so callers can test a mapping the way they test malloc.
    return p == MAP_FAILED ? nullptr : p;
}

// A hint: a scan faults in every page of its columns once, and far fewer, larger faults are much cheaper. It covers
// the whole mapping so that the mapping stays one area (mremap refuses a range over areas of different kinds).
void advise_huge(void* data, std::size_t bytes) {
    if (bytes >= huge_page) ::madvise(data, mapped_size(bytes), MADV_HUGEPAGE);
}
}  // namespace

// `old_bytes` must be the size the block was last given, since it alone tells whether malloc or a
// mapping owns it. On failure the result is null and the old block is untouched and still the
// caller's; for `new_bytes` 0 the result is null too, but the block has been released.
void* detail::resize_block(void* data, std::size_t old_bytes, std::size_t used_bytes, std::size_t new_bytes) {
    const bool was_mapped = old_bytes >= mapped_from;
    const bool mapped = new_bytes >= mapped_from;
    if (new_bytes == 0) {
        release_block(data, old_bytes);
        return nullptr;
    }
    // Also serves the first allocation: with null data and an old size of 0, realloc acts as
    // malloc.
    if (!was_mapped && !mapped) return std::realloc(data, new_bytes);
    void* p = MAP_FAILED;
    // Moves page table entries instead of bytes, so growing a large column needs no copy and no
    // second block at the same time.
    if (was_mapped && mapped) p = ::mremap(data, mapped_size(old_bytes), mapped_size(new_bytes), MREMAP_MAYMOVE);
    if (p == MAP_FAILED) {
        // A move between malloc and a mapping, or a remap the kernel refused: copy.
        p = mapped ? map_block(new_bytes) : std::malloc(new_bytes);
        if (!p) return nullptr;
        // Only the used part is worth copying, and the minimum keeps a shrinking block from being
        // overrun. The test for 0 matters because `data` may be null then, which memcpy does not
        // allow.
        if (used_bytes) std::memcpy(p, data, std::min(used_bytes, new_bytes));
        release_block(data, old_bytes);
    }
    if (mapped) advise_huge(p, mapped_size(new_bytes));
    return p;
}

// Rounds up to a multiple of 2 MiB from that size on, so 3 MiB becomes 4 MiB and 1 MiB stays as it
// is. The spare room goes to the column instead of leaving a huge page half used.
std::size_t detail::grown_bytes(std::size_t bytes) {
    return bytes >= huge_page ? (bytes + huge_page - 1) & ~(huge_page - 1) : bytes;
}

// `bytes` must be the size the block was allocated with: the same threshold that picked the
// allocator picks the way back, and the wrong size would hand a mapping to free or the reverse.
void detail::release_block(void* data, std::size_t bytes) {
    if (!data) return;
    if (bytes >= mapped_from)
        ::munmap(data, mapped_size(bytes));
    else
        std::free(data);
}

namespace {

template <class T>
void add_sat(T& into, T value) {
    // Compares against the room left before adding, so the addition itself cannot wrap. With
    // `into` one below the maximum and a value of 2, the room is 1 and the result is the maximum.
    into = value > std::numeric_limits<T>::max() - into ? std::numeric_limits<T>::max() : into + value;
}

template <class T>
void sub_floor(T& from, T value) {
    // Sums may have been capped on the way up, so taking a share out again can ask for more than
    // is there; the result stops at 0 instead of wrapping to a huge number.
    from = value > from ? T{0} : from - value;
}

std::string_view trim_trailing_slashes(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    return path;
}

template <class C>
std::size_t held(const C& v) {
    // Counts capacity, not size, since that is the memory really taken. The `sizeof` operand is
    // not evaluated, so an empty container is fine.
    return v.capacity() * sizeof(*v.data());
}

}  // namespace

std::string_view category_label(Category category) {
    switch (category) {
        case Category::Video: return "Video";
        case Category::Image: return "Images";
        case Category::Developer: return "Developer";
        case Category::Audio: return "Audio";
        case Category::Document: return "Documents";
        case Category::Apps: return "Apps";
        case Category::Archive: return "Archives";
        case Category::System: return "System";
        case Category::Other: break;
    }
    return "Other";
}

std::size_t age_bucket(std::uint32_t mtime, std::uint32_t now) {
    // A modification time in the future gives age 0 and so lands in the first bucket, instead of
    // wrapping to an enormous age.
    const std::uint32_t age = now > mtime ? now - mtime : 0;
    for (std::size_t i = 0; i < age_bucket_bounds.size(); ++i)
        if (age <= age_bucket_bounds[i]) return i;
    return age_bucket_count - 1;
}

namespace {
std::uint64_t next_instance() {
    static std::atomic<std::uint64_t> counter{0};
    // The first number given out is 1, so 0 can stand for no tree. The atomic keeps numbers
    // distinct when trees are made on several threads.
    return ++counter;
}
}  // namespace

// `name_offset_` starts with one 0, so a name begins where the one before it ended and n nodes
// have n + 1 offsets.
Tree::Tree(std::string root_path, VolumeInfo volume, std::uint32_t scanned_at)
    : name_offset_{0},
      instance_(next_instance()),
      root_path_(std::move(root_path)),
      volume_(std::move(volume)),
      scanned_at_(scanned_at) {}

Tree Tree::clone() const {
    Tree copy(*this);
    // A copy can change apart from its source, so it gets its own number; anything keyed by the
    // instance then cannot mix the two up.
    copy.instance_ = next_instance();
    return copy;
}

// `n` is the number of further nodes, on top of those already there. Names get 16 bytes each as an
// estimate, so 1000 nodes reserve 16000 bytes; longer names only make that column grow again.
void Tree::reserve(std::size_t n) {
    const std::size_t want = parent_.size() + n;
    parent_.reserve(want);
    first_child_.reserve(want);
    child_count_.reserve(want);
    name_offset_.reserve(want + 1);
    alloc_.reserve(want);
    logical_.reserve(want);
    compressed_.reserve(want);
    mtime_.reserve(want);
    ctime_.reserve(want);
    files_.reserve(want);
    dirs_.reserve(want);
    kind_.reserve(want);
    category_.reserve(want);
    flags_.reserve(want);
    children_.reserve(want);
    names_.reserve(names_.size() + 16 * n);
}

void Tree::append_name(std::string_view name) {
    // The cut is by bytes and may split a character; the check that follows then records the name
    // as not UTF-8. Ids are recorded in rising order, which the binary search in `name_is_utf8`
    // needs.
    if (name.size() > max_name_len) name = name.substr(0, max_name_len);
    if (!vusk_base::text::is_utf8(name)) bad_names_.push_back(node_count());
    names_.append(name.data(), name.size());
    name_offset_.push_back(static_cast<std::uint32_t>(names_.size()));
}

// Every column must grow by exactly one entry here, as the id is an index into all of them. File
// and directory counts start at 0 because they count what lies below a node; the node itself is
// counted by its parent.
std::uint32_t Tree::push(std::uint32_t parent, std::string_view name, NodeKind kind, Category category,
                         std::uint64_t alloc, std::uint64_t logical, std::uint64_t compressed, std::uint32_t mtime,
                         std::uint32_t ctime, std::uint8_t flags) {
    const std::uint32_t id = node_count();
    append_name(name);  // before the columns grow: it records the id for a name that is not UTF-8
    parent_.push_back(parent);
    first_child_.push_back(no_node);
    child_count_.push_back(0);
    alloc_.push_back(alloc);
    logical_.push_back(logical);
    compressed_.push_back(compressed);
    mtime_.push_back(mtime);
    ctime_.push_back(ctime);
    files_.push_back(0);
    dirs_.push_back(0);
    kind_.push_back(static_cast<std::uint8_t>(kind));
    category_.push_back(static_cast<std::uint8_t>(category));
    flags_.push_back(flags);
    // Until `finalize`, position k in `children_` holds id k. Later the column also holds moved
    // runs, so whoever pushes a node must place its id in a run.
    if (!finalized_) children_.push_back(id);
    return id;
}

// Before `finalize` the start is the first child's id, which works only if a folder's children
// were pushed one after another. Nothing is checked here; the passes below test a run against the
// node count before following it.
void Tree::set_children(std::uint32_t id, std::uint32_t first, std::uint32_t count) {
    first_child_[id] = first;
    child_count_[id] = count;
}

void Tree::mark(std::uint32_t id, NodeFlag flag) { flags_[id] |= bit(flag); }

namespace {
// 0 means choose by tree size and processors; any other value is taken as given, and 1 forces the
// one-thread pass.
std::atomic<unsigned> finalize_threads{0};
// From this many nodes on, finalize spreads over the processors: below it starting threads costs more than it saves.
constexpr std::uint32_t parallel_from = std::uint32_t{1} << 17;
constexpr unsigned most_finalize_threads = 8;
constexpr std::uint32_t ids_per_take = 4096;
// Much smaller than the step for ids, because the work for one folder grows with its number of
// children.
constexpr std::uint32_t folders_per_take = 64;
// A level of at most this many folders is pulled by one thread, with the small levels next to it up to
// alone_stage folders in all.
constexpr std::uint32_t small_level = 256;
constexpr std::uint32_t alone_stage = 4096;

unsigned usable_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the processors this process may run on, which can be fewer than the machine has. If
    // that fails the fallback may report 0, and `finalize` then takes the one-thread pass.
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// Runs work(index) on `threads` threads, the caller's among them; `drop` is called once for each thread the
// system refused, whose share the others take.
template <class Work, class Drop>
void on_threads(unsigned threads, const Work& work, const Drop& drop) {
    // The helpers join when this vector goes out of scope, so on return all work is done and its
    // writes are visible to the caller. That is also what lets `work` be captured by reference.
    // `threads` must be at least 1.
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (unsigned k = 1; k < threads; ++k) {
        try {
            helpers.emplace_back([&work, k] { work(k); });
        } catch (const std::system_error&) {
            drop();
        }
    }
    // Index 0 is the caller's own and can never be refused, so work tied to it is sure to be done.
    work(0);
}

// Hands out [begin, end) in steps of `step` to whoever asks first.
template <class Fn>
void take_each(std::atomic<std::uint64_t>& cursor, std::uint32_t begin, std::uint32_t end, std::uint32_t step,
               const Fn& fn) {
    for (;;) {
        // The cursor counts from `begin`, so it has to start at 0. With begin 100, end 250 and
        // step 64 the callers get [100,164), [164,228) and [228,250). It is 64 bits wide so that
        // the last, overshooting calls cannot wrap round to ids already taken. Relaxed order is
        // enough, since only the distinct numbers matter here.
        const std::uint64_t at = begin + cursor.fetch_add(step, std::memory_order_relaxed);
        if (at >= end) return;
        fn(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(std::min<std::uint64_t>(end, at + step)));
    }
}
}  // namespace

void detail::set_finalize_threads(unsigned threads) { finalize_threads.store(threads, std::memory_order_relaxed); }

// Replaces the node's category only if it is still Other, and returns the three categories with
// the most bytes. Callers pass sums with at least one above 0. The two ties are broken
// differently: for sums 5, 9, 9 in the first three places and 0 elsewhere, the node takes category
// 2 while the returned list starts with category 1.
std::array<Category, 3> Tree::resolve_categories(std::uint32_t id,
                                                 const std::array<std::uint64_t, category_count>& sums) {
    if (category(id) == Category::Other) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < category_count; ++k)
            if (sums[k] >= sums[best]) best = k;  // equal sums: the higher category wins
        category_[id] = static_cast<std::uint8_t>(best);
    }
    // Largest first, the lower category first among equals. An insertion sort: a stable sort of nine takes a
    // buffer from the heap, once per folder.
    std::array<std::uint8_t, category_count> order{};
    for (std::size_t k = 0; k < category_count; ++k) {
        std::size_t at = k;
        // The strict comparison stops at an equal sum, which leaves the lower category in front:
        // 5, 9, 5 gives the order 1, 0, 2.
        for (; at > 0 && sums[order[at - 1]] < sums[k]; --at) order[at] = order[at - 1];
        order[at] = static_cast<std::uint8_t>(k);
    }
    std::array<Category, 3> top{Category::Other, Category::Other, Category::Other};
    for (std::size_t k = 0; k < 3; ++k)
        if (sums[order[k]] != 0) top[k] = static_cast<Category>(order[k]);
    return top;
}

// Needs final sizes and categories, since it sorts by the one and totals by the other. Disjoint id
// ranges can run at the same time because each run belongs to one folder and the totals are the
// caller's own.
void Tree::order_and_count(std::uint32_t begin, std::uint32_t end, std::array<std::uint64_t, category_count>& type,
                           std::array<std::uint64_t, age_bucket_count>& age) {
    const std::uint32_t n = node_count();
    for (std::uint32_t id = begin; id < end; ++id) {
        // The start is compared first so that the subtraction cannot wrap, and the count is
        // compared with the room left so that no sum of the two can overflow.
        if (child_count_[id] >= 2 && first_child_[id] < n && child_count_[id] <= n - first_child_[id])
            sort_by_size(first_child_[id], child_count_[id]);
        if (has(id, NodeFlag::HardlinkDup) || alloc_[id] == 0) continue;
        // A folder's size already repeats what lies below it, so only leaves count; an empty
        // folder counts as a leaf with its own bytes.
        if (is_folder(id) && child_count_[id] > 0) continue;
        add_sat(type[static_cast<std::size_t>(category(id))], alloc_[id]);
        add_sat(age[age_bucket(mtime_[id], scanned_at_)], alloc_[id]);
    }
}

void Tree::finalize() {
    // A second run would add every child's sums to its parent again.
    if (finalized_) return;
    finalized_ = true;
    const std::uint32_t n = node_count();
    if (n == 0) return;

    unsigned threads = finalize_threads.load(std::memory_order_relaxed);
    if (threads == 0) threads = n >= parallel_from ? std::min(usable_processors(), most_finalize_threads) : 1;
    // The parallel pass refuses before it has touched any sum; it has only refilled `children_`,
    // which the one-thread pass does again anyway. So the fallback starts from the same data.
    if (threads < 2 || !finalize_parallel(threads)) {
        const auto contribution_alloc = [&](std::uint32_t id) {
            return has(id, NodeFlag::HardlinkDup) ? std::uint64_t{0} : alloc_[id];
        };

        top_categories_.clear();
        // Goes from the last id to the first, each node adding its finished sums to its parent. A
        // folder of 4 bytes with files of 10 and 20 reaches 34 before it is visited, then passes
        // 34 bytes, 2 files and 1 directory upwards.
        for (std::uint32_t id = n; id-- > 0;) {
            const bool folder = is_folder(id);

            // Every child has a higher id, so its sums and its own resolved category are final here. The category
            // sums come from the children run, which holds exactly the nodes whose parent this is.
            if (folder && child_count_[id] > 0 && first_child_[id] < n && child_count_[id] <= n - first_child_[id]) {
                std::array<std::uint64_t, category_count> sums{};
                bool any = false;
                const std::uint32_t first = first_child_[id];
                for (std::uint32_t c = first; c < first + child_count_[id]; ++c) {
                    const std::uint64_t a = contribution_alloc(c);
                    if (a == 0) continue;
                    add_sat(sums[static_cast<std::size_t>(category(c))], a);
                    any = true;
                }
                if (any) top_categories_.emplace_back(id, resolve_categories(id, sums));
            }

            const std::uint32_t p = parent_[id];
            if (p == no_node || p >= n) continue;
            // A further hard link to the same file adds no bytes to its parent, but the switch
            // below still counts it as a file.
            if (!has(id, NodeFlag::HardlinkDup)) {
                add_sat(alloc_[p], alloc_[id]);
                add_sat(logical_[p], logical_[id]);
                add_sat(compressed_[p], compressed_[id]);
            }
            switch (kind(id)) {
                case NodeKind::Dir:
                case NodeKind::Package:
                    add_sat(dirs_[p], std::uint32_t{1});
                    add_sat(dirs_[p], dirs_[id]);
                    add_sat(files_[p], files_[id]);
                    break;
                case NodeKind::File:
                case NodeKind::Symlink: add_sat(files_[p], std::uint32_t{1}); break;
                case NodeKind::Synthetic: break;
            }
        }
        // Entries were added from the highest id down; `top_categories` searches by rising id.
        std::reverse(top_categories_.begin(), top_categories_.end());

        children_.resize(n);
        std::iota(children_.begin(), children_.end(), std::uint32_t{0});
        type_bytes_.fill(0);
        age_bytes_.fill(0);
        order_and_count(0, n, type_bytes_, age_bytes_);
    }

    total_files_ = files_[root_];
    total_dirs_ = dirs_[root_];
    fit_columns();
}

// Gives the same result as the one-thread pass, or returns false with no sum changed. It first
// checks the shape of the tree, then pulls folder sums level by level from the deepest up, and at
// last sorts the runs and totals the leaves.
bool Tree::finalize_parallel(unsigned threads) {
    const std::uint32_t n = node_count();
    const auto has_run = [&](std::uint32_t id) {
        return child_count_[id] > 0 && first_child_[id] < n && child_count_[id] <= n - first_child_[id];
    };

    // Pulling each folder's sums from its run equals pushing each node's into its parent only when the runs hold
    // exactly the children; and a folder may start once all below it are done only when parents come first.
    std::atomic<bool> broken{false};
    std::atomic<std::uint64_t> cursor{0};
    children_.resize(n);
    on_threads(
        threads,
        [&](unsigned) {
            take_each(cursor, 0, n, ids_per_take, [&](std::uint32_t begin, std::uint32_t end) {
                bool bad = false;
                for (std::uint32_t id = begin; id < end; ++id) {
                    children_[id] = id;
                    const std::uint32_t p = parent_[id];
                    // Looks from child to parent: the node must lie inside its parent's run. The
                    // loop over the run looks from parent to child. Only both together show that
                    // runs and parents agree. `p >= id` also catches a parent past the end, as
                    // `id` is below n.
                    if (p != no_node &&
                        (p >= id || !has_run(p) || id < first_child_[p] || id - first_child_[p] >= child_count_[p]))
                        bad = true;
                    if (child_count_[id] == 0) continue;
                    if (!has_run(id)) {
                        bad = true;
                        continue;
                    }
                    for (std::uint32_t c = first_child_[id]; c < first_child_[id] + child_count_[id]; ++c)
                        if (parent_[c] != id) bad = true;
                }
                if (bad) broken.store(true, std::memory_order_relaxed);
            });
        },
        [] {});
    if (broken.load()) return false;

    // The folders with children (their parents are such folders too, as checked), ascending, and their depths.
    std::vector<std::uint32_t> folders;
    // Left uninitialized on purpose. An entry is written before it is read because parents have
    // lower ids, and a node's parent has children and so is one of these folders.
    std::unique_ptr<std::uint32_t[]> depth(new std::uint32_t[n]);  // set for those folders only
    std::vector<std::uint32_t> per_depth;
    for (std::uint32_t id = 0; id < n; ++id) {
        if (child_count_[id] == 0) continue;
        const std::uint32_t p = parent_[id];
        const std::uint32_t d = p == no_node ? 0 : depth[p] + 1;
        depth[id] = d;
        folders.push_back(id);
        if (d >= per_depth.size()) per_depth.resize(d + 1, 0);
        ++per_depth[d];
    }
    // Their places in `folders` by depth, deepest first: each depth needs only the ones below it.
    const auto levels = static_cast<std::uint32_t>(per_depth.size());
    // With 1, 3 and 2 folders at depths 0, 1 and 2 the starts are 0, 2, 5, 6: the two deepest come
    // first and the root last.
    std::vector<std::uint32_t> level_start(levels + 1, 0);  // level k: depth levels - 1 - k
    for (std::uint32_t k = 0; k < levels; ++k) level_start[k + 1] = level_start[k] + per_depth[levels - 1 - k];
    std::vector<std::uint32_t> order(folders.size());
    {
        // The next free slot of each level. `order` receives places in `folders` rather than ids,
        // so that results can be stored by place and read back in id order.
        std::vector<std::uint32_t> fill(level_start.begin(), level_start.end() - 1);
        for (std::uint32_t at = 0; at < folders.size(); ++at)
            order[fill[levels - 1 - depth[folders[at]]]++] = at;
    }
    depth.reset();

    // Levels of a few folders (a deep chain has hundreds) are pulled by one thread in a row, between two waits of
    // all: a wait of every thread costs more than a few hundred folders.
    struct Stage {
        std::uint32_t first, last;  // levels
        bool alone;
    };
    std::vector<Stage> stages;
    // A small level joins the stage before it if that one is small too and the sum stays within
    // the limit. Twenty levels of 256 folders make one stage of 16 levels, exactly 4096 folders,
    // and one of 4.
    for (std::uint32_t k = 0; k < levels; ++k) {
        const bool small = per_depth[levels - 1 - k] <= small_level;
        if (small && !stages.empty() && stages.back().alone &&
            level_start[k + 1] - level_start[stages.back().first] <= alone_stage)
            stages.back().last = k;
        else
            stages.push_back({k, k, small});
    }

    // One for each thread, so totals are gathered without sharing and added up once the threads
    // have joined.
    struct Part {
        std::array<std::uint64_t, category_count> type{};
        std::array<std::uint64_t, age_bucket_count> age{};
    };
    struct Top {
        std::array<Category, 3> categories;
        bool any;
    };
    std::vector<Part> parts(threads);
    std::vector<Top> tops(folders.size());  // by place in `folders`
    // One cursor for each stage and one for the closing sweep, each starting at 0, so none has to
    // be reset while threads may still be asking it for work.
    std::vector<std::atomic<std::uint64_t>> stage_cursor(stages.size() + 1);
    std::barrier sync(static_cast<std::ptrdiff_t>(threads));

    // Reads the finished values of the children and writes only to the folder itself and its own
    // place in `tops`. That is why folders of one level can be pulled at the same time.
    const auto pull = [&](std::uint32_t at) {
        const std::uint32_t id = folders[at];
        std::array<std::uint64_t, category_count> sums{};
        bool any = false;
        std::uint64_t alloc = alloc_[id], logical = logical_[id], compressed = compressed_[id];
        std::uint32_t files = files_[id], dirs = dirs_[id];
        const std::uint32_t first = first_child_[id];
        for (std::uint32_t c = first; c < first + child_count_[id]; ++c) {
            if (!has(c, NodeFlag::HardlinkDup)) {
                add_sat(alloc, alloc_[c]);
                add_sat(logical, logical_[c]);
                add_sat(compressed, compressed_[c]);
                if (alloc_[c] != 0) {
                    add_sat(sums[static_cast<std::size_t>(category(c))], alloc_[c]);
                    any = true;
                }
            }
            switch (kind(c)) {
                case NodeKind::Dir:
                case NodeKind::Package:
                    add_sat(dirs, std::uint32_t{1});
                    add_sat(dirs, dirs_[c]);
                    add_sat(files, files_[c]);
                    break;
                case NodeKind::File:
                case NodeKind::Symlink: add_sat(files, std::uint32_t{1}); break;
                case NodeKind::Synthetic: break;
            }
        }
        alloc_[id] = alloc;
        logical_[id] = logical;
        compressed_[id] = compressed;
        files_[id] = files;
        dirs_[id] = dirs;
        // A node that has children but is not a folder still gets their sums, as in the one-thread
        // pass, but no category from them.
        tops[at].any = any && is_folder(id);
        if (tops[at].any) tops[at].categories = resolve_categories(id, sums);
    };
    on_threads(
        threads,
        [&](unsigned index) {
            Part& part = parts[index];
            for (std::size_t s = 0; s < stages.size(); ++s) {
                const auto begin = level_start[stages[s].first], end = level_start[stages[s].last + 1];
                if (!stages[s].alone) {
                    take_each(stage_cursor[s], begin, end, folders_per_take, [&](std::uint32_t from, std::uint32_t to) {
                        for (std::uint32_t at = from; at < to; ++at) pull(order[at]);
                    });
                } else if (index == 0) {
                    for (std::uint32_t at = begin; at < end; ++at) pull(order[at]);
                }
                // Every thread waits here, including those with nothing to do in a lone stage, so
                // the next level finds all the sums below it written. After the last wait all
                // sizes are final, which the sorting sweep depends on.
                sync.arrive_and_wait();
            }
            take_each(stage_cursor[stages.size()], 0, n, ids_per_take, [&](std::uint32_t begin, std::uint32_t end) {
                order_and_count(begin, end, part.type, part.age);
            });
        },
        [&] { sync.arrive_and_drop(); });

    type_bytes_.fill(0);
    age_bytes_.fill(0);
    for (const auto& part : parts) {
        for (std::size_t k = 0; k < category_count; ++k) add_sat(type_bytes_[k], part.type[k]);
        for (std::size_t k = 0; k < age_bucket_count; ++k) add_sat(age_bytes_[k], part.age[k]);
    }
    // By place in `folders`, so ascending by id as the one-thread pass leaves them.
    top_categories_.clear();
    for (std::uint32_t at = 0; at < folders.size(); ++at)
        if (tops[at].any) top_categories_.emplace_back(folders[at], tops[at].categories);
    return true;
}

void Tree::fit_columns() {
    // The walk grew the columns by doubling; give the spare room back, keeping space for the synthetic child.
    parent_.fit(1);
    first_child_.fit(1);
    child_count_.fit(1);
    name_offset_.fit(1);
    alloc_.fit(1);
    logical_.fit(1);
    compressed_.fit(1);
    mtime_.fit(1);
    ctime_.fit(1);
    files_.fit(1);
    dirs_.fit(1);
    kind_.fit(1);
    category_.fit(1);
    flags_.fit(1);
    names_.fit(64);
    // No spare room here, as a new child writes a whole run whose length is not known yet.
    children_.fit(0);
    top_categories_.shrink_to_fit();
}

// The range must lie within `children_`. Sorting one run moves no other, so the starts stored for
// other folders stay right.
void Tree::sort_by_size(std::uint32_t start, std::uint32_t count) {
    // A total key (alloc descending, then id), so the order never depends on the sort.
    std::sort(children_.begin() + start, children_.begin() + start + count, [&](std::uint32_t a, std::uint32_t b) {
        return alloc_[a] != alloc_[b] ? alloc_[a] > alloc_[b] : a < b;
    });
}

// Adds a node that stands for bytes with no file behind them. Ancestors gain only the allocated
// bytes; their logical and compressed sums, their counts and the type and age totals stay as they
// were. An unknown parent gives `no_node`.
std::uint32_t Tree::add_synthetic_child(std::uint32_t parent, std::string_view name, std::uint64_t bytes) {
    if (!contains(parent)) return no_node;
    if (!finalized_) finalize();  // the children index must exist before a range is moved in it
    const std::uint32_t id =
        push(parent, name, NodeKind::Synthetic, Category::System, bytes, bytes, 0, scanned_at_, scanned_at_, 0);

    const std::uint32_t first = first_child_[parent];
    const std::uint32_t count = child_count_[parent];
    // The new id is not next to the old run, so the run is copied to the end with the new child
    // behind it. With 10 entries and a run of 3, the new run starts at 10 and the column ends at
    // 14; the old entries stay behind unused.
    const auto start = static_cast<std::uint32_t>(children_.size());
    children_.reserve(children_.size() + count + 1);
    for (std::uint32_t k = 0; k < count; ++k) children_.push_back(children_[first + k]);
    children_.push_back(id);
    first_child_[parent] = start;
    child_count_[parent] = count + 1;
    sort_by_size(start, count + 1);

    for (std::uint32_t up = parent; up != no_node && up < node_count(); up = parent_[up]) add_sat(alloc_[up], bytes);
    return id;
}

// Only the top of a removed subtree is in the set, so this walks up the parents to find out about
// the nodes below it.
bool Tree::removed(std::uint32_t id) const {
    if (removed_.empty()) return false;
    for (std::uint32_t up = id; up != no_node && up < node_count(); up = parent_[up])
        if (removed_.contains(up)) return true;
    return false;
}

// What a node adds to each ancestor, by the rules of `finalize`: itself once in the counts, plus
// what lies below it, and no bytes for a hard link duplicate. A folder with two files and one
// empty folder gives 2 files and 2 directories. Removing and grafting both use it, so what goes
// out matches what goes in.
Tree::Share Tree::share_of(std::uint32_t id) const {
    const bool dup = has(id, NodeFlag::HardlinkDup);
    Share share{dup ? 0 : alloc_[id], dup ? 0 : logical_[id], dup ? 0 : compressed_[id], files_[id], dirs_[id]};
    switch (kind(id)) {
        case NodeKind::File:
        case NodeKind::Symlink: add_sat(share.files, std::uint32_t{1}); break;
        case NodeKind::Dir:
        case NodeKind::Package: add_sat(share.dirs, std::uint32_t{1}); break;
        case NodeKind::Synthetic: break;
    }
    return share;
}

// Returns the allocated bytes the ancestors lost. That is 0 for an unknown id, the root or a node
// already gone, and also for a hard link duplicate, which is still removed and leaves the counts.
std::uint64_t Tree::remove_subtree(std::uint32_t id) {
    if (!contains(id) || id == root_) return 0;
    // Its sums already left the ancestors once; taking them again would lower unrelated counts.
    if (removed(id)) return 0;

    // Taken before the node's own values are cleared below.
    const Share share = share_of(id);
    // The type and age totals count leaves as finalize did; the synthetic child was never in them.
    std::vector<std::uint32_t> stack{id};
    while (!stack.empty()) {
        const std::uint32_t at = stack.back();
        stack.pop_back();
        const auto kids = children(at);
        stack.insert(stack.end(), kids.begin(), kids.end());
        // Parts removed earlier still stand in their folder's run, but with size 0 and no
        // children, so they are not taken out a second time.
        if (has(at, NodeFlag::HardlinkDup) || alloc_[at] == 0 || kind(at) == NodeKind::Synthetic) continue;
        if (is_folder(at) && child_count_[at] > 0) continue;
        sub_floor(type_bytes_[static_cast<std::size_t>(category(at))], alloc_[at]);
        sub_floor(age_bytes_[age_bucket(mtime_[at], scanned_at_)], alloc_[at]);
    }
    for (std::uint32_t up = parent_[id]; up != no_node && up < node_count(); up = parent_[up]) {
        sub_floor(alloc_[up], share.alloc);
        sub_floor(logical_[up], share.logical);
        sub_floor(compressed_[up], share.compressed);
        sub_floor(files_[up], share.files);
        sub_floor(dirs_[up], share.dirs);
    }
    // The node stays in the columns and in its parent's run, emptied. `graft` relies on this to
    // find it again by name.
    alloc_[id] = 0;
    logical_[id] = 0;
    compressed_[id] = 0;
    files_[id] = 0;
    dirs_[id] = 0;
    child_count_[id] = 0;
    first_child_[id] = no_node;
    removed_.insert(id);
    return share.alloc;
}

// Copies the nodes of `measured` under `parent`, reusing a removed node of that name if there is
// one. Sums are copied as they stand, so `measured` must be finalized. The own sizes are added to
// its root only. Returns the bytes the ancestors gained, or 0 if nothing was grafted.
std::uint64_t Tree::graft(std::uint32_t parent, std::string_view name, const Tree& measured, std::uint64_t own_alloc,
                          std::uint64_t own_logical) {
    if (!finalized_ || !contains(parent) || !is_folder(parent) || removed(parent) || measured.node_count() == 0)
        return 0;
    const std::uint32_t from = measured.root();
    std::uint32_t target = no_node;
    for (const auto c : children(parent))
        if (raw_name(c) == name) {
            if (!removed_.contains(c)) return 0;  // never taken out: the tree has it already
            target = c;
            break;
        }
    if (target == no_node) {
        // Pushed with sizes of 0; the copy loop below fills them in, and the ancestors get their
        // share only after that.
        target = push(parent, name, measured.kind(from), measured.category(from), 0, 0, 0, measured.mtime(from),
                      measured.ctime(from), measured.flags(from));
        const std::uint32_t first = first_child_[parent];
        const std::uint32_t count = child_count_[parent];
        const auto start = static_cast<std::uint32_t>(children_.size());
        for (std::uint32_t k = 0; k < count; ++k) children_.push_back(children_[first + k]);
        children_.push_back(target);
        first_child_[parent] = start;
        child_count_[parent] = count + 1;
    } else {
        // Its old children stay where they were, out of the tree: they must keep counting as removed once the
        // node itself is back, or a walk over every node would find them beside the new ones.
        const std::uint32_t before = node_count();
        // Must run before the new children are pushed, as they will have the same parent. Marking
        // the direct children is enough, because `removed` looks up through the parents.
        for (std::uint32_t id = 0; id < before; ++id)
            if (parent_[id] == target) removed_.insert(id);
        removed_.erase(target);
    }
    // The measured nodes below its root, one folder's children as one run, in the order finalize gave them.
    const auto copy_top = [&](std::uint32_t mine, std::uint32_t theirs) {
        if (!measured.is_folder(theirs) || measured.child_count(theirs) == 0) return;
        const auto top = measured.top_categories(theirs);
        const auto at = std::lower_bound(top_categories_.begin(), top_categories_.end(), mine,
                                         [](const auto& entry, std::uint32_t key) { return entry.first < key; });
        if (at != top_categories_.end() && at->first == mine) at->second = top;
        else top_categories_.insert(at, {mine, top});
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stack{{target, from}};
    while (!stack.empty()) {
        const auto [mine, theirs] = stack.back();
        stack.pop_back();
        alloc_[mine] = measured.alloc(theirs);
        logical_[mine] = measured.logical(theirs);
        compressed_[mine] = measured.compressed(theirs);
        files_[mine] = measured.files(theirs);
        dirs_[mine] = measured.dirs(theirs);
        copy_top(mine, theirs);
        if (theirs == from) {
            add_sat(alloc_[mine], own_alloc);
            add_sat(logical_[mine], own_logical);
        }
        const auto kids = measured.children(theirs);
        if (!is_folder(mine) || kids.empty()) {
            // The type and age totals take leaves only, by the same rule as `finalize`, with ages
            // measured from this tree's scan time.
            const bool leaf = !measured.is_folder(theirs) || kids.empty();
            if (leaf && !has(mine, NodeFlag::HardlinkDup) && alloc_[mine] != 0 && kind(mine) != NodeKind::Synthetic) {
                add_sat(type_bytes_[static_cast<std::size_t>(category(mine))], alloc_[mine]);
                add_sat(age_bytes_[age_bucket(mtime_[mine], scanned_at_)], alloc_[mine]);
            }
            continue;
        }
        // Nothing else is added to `children_` until this folder's loop ends, so its children form
        // one unbroken run. They keep the order of `measured` and need no sorting.
        const auto start = static_cast<std::uint32_t>(children_.size());
        for (const auto k : kids) {
            const auto id = push(mine, measured.raw_name(k), measured.kind(k), measured.category(k), 0, 0, 0,
                                 measured.mtime(k), measured.ctime(k), measured.flags(k));
            children_.push_back(id);
            stack.emplace_back(id, k);
        }
        first_child_[mine] = start;
        child_count_[mine] = static_cast<std::uint32_t>(kids.size());
    }

    const Share share = share_of(target);
    for (std::uint32_t up = parent; up != no_node && up < node_count(); up = parent_[up]) {
        add_sat(alloc_[up], share.alloc);
        add_sat(logical_[up], share.logical);
        add_sat(compressed_[up], share.compressed);
        add_sat(files_[up], share.files);
        add_sat(dirs_[up], share.dirs);
    }
    // Every ancestor grew, so each one's place among its siblings may have changed.
    for (std::uint32_t up = parent; up != no_node && up < node_count(); up = parent_[up]) {
        const std::uint32_t owner = up == root_ ? no_node : parent_[up];
        if (owner == no_node || owner >= node_count()) continue;
        sort_by_size(first_child_[owner], child_count_[owner]);
    }
    // The loop sorted the runs in which the ancestors stand, starting with the parent's siblings;
    // the run that holds the grafted node is still to do.
    sort_by_size(first_child_[parent], child_count_[parent]);
    return share.alloc;
}

bool Tree::name_is_utf8(std::uint32_t id) const {
    return bad_names_.empty() || !std::binary_search(bad_names_.begin(), bad_names_.end(), id);
}

// Stands in for the whole name, so siblings with unreadable names look alike here; `raw_name`
// tells them apart.
std::string_view Tree::name(std::uint32_t id) const { return name_is_utf8(id) ? raw_name(id) : "?"; }

std::array<Category, 3> Tree::top_categories(std::uint32_t id) const {
    const auto it = std::lower_bound(top_categories_.begin(), top_categories_.end(), id,
                                     [](const auto& entry, std::uint32_t key) { return entry.first < key; });
    // Having no entry is normal: files, empty folders and folders whose children hold no bytes
    // have none.
    if (it == top_categories_.end() || it->first != id) return {Category::Other, Category::Other, Category::Other};
    return it->second;
}

// The root's own name is left out, since `root_path_` stands for it. A root of "/" is trimmed to
// nothing, so a child usr gives "/usr", and the root itself would give an empty path, which
// becomes "/".
std::string Tree::join_path(std::uint32_t id, bool raw) const {
    std::vector<std::uint32_t> chain;
    for (std::uint32_t up = id; up != root_ && up != no_node && up < node_count(); up = parent_[up])
        chain.push_back(up);
    std::string path(trim_trailing_slashes(root_path_));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path += '/';
        path += raw ? raw_name(*it) : name(*it);
    }
    if (path.empty()) path = "/";
    return path;
}

std::string Tree::path_of(std::uint32_t id) const { return join_path(id, false); }

std::string Tree::raw_path(std::uint32_t id) const { return join_path(id, true); }

std::optional<std::uint32_t> Tree::id_of(std::string_view path) const {
    if (parent_.empty()) return std::nullopt;
    const std::string_view root = trim_trailing_slashes(root_path_);
    if (!path.starts_with(root)) return std::nullopt;
    std::string_view rest = path.substr(root.size());
    // The prefix must end at a whole name: with root "/home/u", the path "/home/user" leaves "ser"
    // and is refused.
    if (!rest.empty() && rest.front() != '/') return std::nullopt;

    std::uint32_t at = root_;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Doubled and trailing slashes leave empty pieces, which are skipped.
        if (piece.empty()) continue;
        const auto kids = children(at);
        // "?" also matches a name that is not UTF-8, so paths from `path_of` can be looked up
        // again. If several siblings fit, the first in the run is taken, which need not be the one
        // the path was made from.
        const auto hit = std::find_if(kids.begin(), kids.end(), [&](std::uint32_t c) {
            return raw_name(c) == piece || (piece == "?" && !name_is_utf8(c));
        });
        if (hit == kids.end()) return std::nullopt;
        at = *hit;
    }
    return at;
}

std::size_t Tree::memory_bytes() const {
    std::size_t total = held(parent_) + held(first_child_) + held(child_count_) + held(name_offset_) +
                        held(alloc_) + held(logical_) + held(compressed_) + held(mtime_) + held(ctime_) +
                        held(files_) + held(dirs_) + held(kind_) + held(category_) + held(flags_) + held(names_) +
                        held(children_) + held(bad_names_) + held(top_categories_);
    // An estimate for the set: each entry is taken as the id and two pointers of overhead.
    total += removed_.size() * (sizeof(std::uint32_t) + 2 * sizeof(void*));
    return total;
}

}  // namespace vusk_core::tree
