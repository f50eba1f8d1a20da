/*
 * Fills vectors, matrices and interval lists from the text of JSON arrays, on several threads at
 * once. add() cuts a large array into pieces, or gathers small ones into a batch, and queues
 * tasks; work(), run by the helpers and by the thread that calls finish(), takes them. run() has
 * size() count the elements and resize the destinations before parse_slots() writes each piece
 * into its own index range, so the writes need no lock. While threads run, mutex_ guards the
 * queue, running_, closed_ and thrown_; a failed task sets failed_, and tasks taken after that are
 * dropped unparsed.
 */
#include <zkt/formats/detail/deferred_arrays.hpp>

#include <zkt/formats/detail/number_text.hpp>
#include <zkt/formats/detail/parser_memory.hpp>
#include <zkt/formats/detail/parallel.hpp>

#include <simdjson.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

namespace zkt::formats::detail {
namespace {

namespace json = simdjson::ondemand;

// Serves twice: as the least length of a piece cut from a large array, and as the amount of
// small-array text that sends a batch off.
constexpr std::size_t piece_bytes = std::size_t{1} << 20;
// Zero bytes appended behind the text to be parsed, because simdjson reads in blocks that may run
// past the end of its input.
constexpr std::size_t padding = 64;

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) noexcept {
    while (!text.empty() && is_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// How often `c` occurs in `text`: counted in runs short enough for a byte-wide tally, which the
// compiler keeps in vector lanes (std::count widens every step to a 64-bit count).
std::uint64_t occurrences(std::string_view text, char c) noexcept {
    // The largest value an unsigned char holds: even a run made up of nothing but `c` cannot wrap
    // the tally.
    constexpr std::size_t run = 255;
    std::uint64_t total = 0;
    std::size_t at = 0;
    for (; text.size() - at >= run; at += run) {
        unsigned char tally = 0;
        for (std::size_t i = at; i < at + run; ++i) {
            tally = static_cast<unsigned char>(tally + (text[i] == c ? 1 : 0));
        }
        total += tally;
    }
    for (; at < text.size(); ++at) {
        total += text[at] == c ? 1 : 0;
    }
    return total;
}

// The elements a piece of a flat array holds: one more than its commas, none when it is blank.
std::uint64_t element_count(std::string_view piece) noexcept {
    if (trim(piece).empty()) {
        return 0;
    }
    // "1,2,3" has two commas and so 3 elements. This is only a forecast, used to size the output:
    // "1,2," gives 3 as well, and the parser then refuses it.
    return occurrences(piece, ',') + 1;
}

// A number as the value-by-value reader takes it: a JSON number, or "NaN", "Infinity",
// "-Infinity".
bool read_double(json::value& value, double& out) noexcept {
    // A false result here means success, with `out` already set; otherwise the value may still be
    // one of the three strings below.
    if (!read_binary64(value, out)) {
        return true;
    }
    // The raw token keeps its quotes and may carry trailing blanks, hence the trim. It is compared
    // as written, so a spelling with escapes does not match and fails the read.
    const std::string_view token = trim(value.raw_json_token());
    if (token == "\"NaN\"") {
        out = std::numeric_limits<double>::quiet_NaN();
    } else if (token == "\"Infinity\"") {
        out = std::numeric_limits<double>::infinity();
    } else if (token == "\"-Infinity\"") {
        out = -std::numeric_limits<double>::infinity();
    } else {
        return false;
    }
    return true;
}

// simdjson returns an error code, zero for success, hence the negation. A negative number or a
// fraction is an error.
bool read_unsigned(json::value& value, std::uint64_t& out) noexcept { return !value.get_uint64().get(out); }

// Exactly `count` elements of an array value into out[0..count).
template <class T, class Read>
bool read_flat(json::value& array, T* out, std::uint64_t count, Read&& read) noexcept {
    json::array items;
    if (array.get_array().get(items)) {
        return false;
    }
    std::uint64_t i = 0;
    for (auto item : items) {
        json::value element;
        // The order matters: `i == count` is tested before out[i] is touched, so a surplus element
        // cannot be written past this piece's range into the next one's.
        if (std::move(item).get(element) || i == count || !read(element, out[i])) {
            return false;
        }
        ++i;
    }
    // Too few elements is a failure too, as the rest of the range would keep whatever resize() put
    // there.
    return i == count;
}

// One interval object: "lower" and "upper", each at most once and either left out.
bool read_interval(json::value& value, Interval& out) noexcept {
    json::object ends;
    if (value.get_object().get(ends)) {
        return false;
    }
    for (auto member : ends) {
        json::field field;
        std::string_view key;
        if (std::move(member).get(field) || field.unescaped_key().get(key)) {
            return false;
        }
        // An unknown key leaves `end` null, and a repeated key finds its end already set; both
        // fail below. An empty object is accepted and sets neither end.
        std::optional<double>* end = key == "lower" ? &out.lower : key == "upper" ? &out.upper : nullptr;
        double number = 0.0;
        json::value number_value = field.value();
        if (end == nullptr || end->has_value() || !read_double(number_value, number)) {
            return false;
        }
        *end = number;
    }
    return true;
}

// Reads one piece, which the parser holds as an array value: `count` elements (or rows of
// `cols` numbers) from index `first` of `out`.
bool read_piece(json::value& value, DeferredArrays::Kind kind, void* out, std::uint64_t first, std::uint64_t count,
                std::uint64_t cols) noexcept {
    // The cast of `out` depends on `kind` alone, so a job's kind must name the type its
    // destination really has. Rows leave the switch because they need a second level of arrays.
    switch (kind) {
    case DeferredArrays::Kind::doubles:
        return read_flat(value, static_cast<std::vector<double>*>(out)->data() + first, count, read_double);
    case DeferredArrays::Kind::unsigned_integers:
        return read_flat(value, static_cast<std::vector<std::uint64_t>*>(out)->data() + first, count, read_unsigned);
    case DeferredArrays::Kind::intervals:
        return read_flat(value, static_cast<std::vector<Interval>*>(out)->data() + first, count, read_interval);
    case DeferredArrays::Kind::rows:
        break;
    }
    double* values = static_cast<numeric::DenseMatrixDeclaration*>(out)->values.data();
    json::array rows;
    if (value.get_array().get(rows)) {
        return false;
    }
    std::uint64_t r = 0;
    for (auto row : rows) {
        json::value row_value;
        // Rows lie one after another in `values`: with first = 3, r = 1 and cols = 4, the row
        // starts at index 16. The row count is tested before the address is used, and read_flat()
        // refuses a row shorter or longer than `cols`.
        if (std::move(row).get(row_value) || r == count ||
            !read_flat(row_value, values + (first + r) * cols, cols, read_double)) {
            return false;
        }
        ++r;
    }
    return r == count;
}

}  // namespace

// Each thread running work() has one of its own: a simdjson parser serves one document at a time,
// and keeping parser and buffer between tasks saves allocating them again.
struct DeferredArrays::Worker {
    json::parser parser;
    std::string buffer;
};

DeferredArrays::DeferredArrays(unsigned threads) {
    // One fewer than the threads wanted, because the caller does its share inside finish().
    const unsigned helpers = thread_count(threads, std::numeric_limits<std::size_t>::max()) - 1;
    // Reserved before the first thread starts, so that emplace_back() need not reallocate, and
    // perhaps throw, while helpers are already running.
    helpers_.reserve(helpers);
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            helpers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;  // fewer helpers, the same work
        }
    }
}

// Setting failed_ makes the helpers empty the queue without parsing, so the joins wait only for
// tasks already in hand. After finish() the list of helpers is empty and nothing is joined.
DeferredArrays::~DeferredArrays() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        failed_.store(true);  // nothing more is worth doing
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
}

void DeferredArrays::add(std::string_view text, std::vector<double>& out) { add(Kind::doubles, text, &out); }

void DeferredArrays::add(std::string_view text, std::vector<std::uint64_t>& out) {
    add(Kind::unsigned_integers, text, &out);
}

void DeferredArrays::add(std::string_view text, numeric::DenseMatrixDeclaration& out) { add(Kind::rows, text, &out); }

void DeferredArrays::add(std::string_view text, std::vector<Interval>& out) { add(Kind::intervals, text, &out); }

void DeferredArrays::add(Kind kind, std::string_view text, void* out) {
    text = trim(text);
    // The length test keeps a lone "[" from reaching the subtraction of two below. malformed_
    // needs no lock, as helpers do not touch it; finish() reports it.
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        malformed_ = true;
        return;
    }
    Job& job = jobs_.emplace_back(Job{kind, out, 0, text.size(), {}});
    std::string_view rest = text.substr(1, text.size() - 2);
    // Cut at a comma between elements (between rows, for a matrix) about every mebibyte.
    while (rest.size() > piece_bytes) {
        std::size_t cut = std::string_view::npos;
        if (kind == Kind::rows || kind == Kind::intervals) {
            // A comma inside a row or interval is no place to cut, so the search goes to the
            // closing bracket first and takes the comma after it. From within the first row of
            // "[1,2],[3,4]" it finds "]" and then the comma between the rows.
            const std::size_t close = rest.find(kind == Kind::rows ? ']' : '}', piece_bytes);
            cut = close == std::string_view::npos ? close : rest.find(',', close);
        } else {
            cut = rest.find(',', piece_bytes);
        }
        // With no further place to cut, the rest stays one piece, however long.
        if (cut == std::string_view::npos) {
            break;
        }
        // The comma at the cut goes to neither side: "1,2,3" cut at its second comma gives "1,2"
        // and "3".
        job.pieces.push_back(Piece{rest.substr(0, cut)});
        rest.remove_prefix(cut + 1);
    }
    job.pieces.push_back(Piece{rest});
    if (job.pieces.size() > 1) {
        // The job must be complete before it is pushed, since a helper may begin to change it at
        // once. From here on add() leaves it alone.
        Task task;
        task.jobs.push_back(&job);
        push(std::move(task));
        return;
    }
    batch_.push_back(&job);
    batch_bytes_ += text.size();
    if (batch_bytes_ >= piece_bytes) {
        flush_batch();
    }
}

void DeferredArrays::flush_batch() {
    if (batch_.empty()) {
        return;
    }
    Task task;
    task.jobs = std::move(batch_);
    // A moved-from vector is valid but its contents are unspecified; clearing it makes it ready
    // for the next batch.
    batch_.clear();
    batch_bytes_ = 0;
    push(std::move(task));
}

void DeferredArrays::push(Task task) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void DeferredArrays::work() {
    Worker worker;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // An empty queue alone does not mean the end: a running task may still push the pieces of
        // a large array. A thread leaves only when the queue is closed and empty and no task is
        // running.
        wake_.wait(lock, [&] { return !tasks_.empty() || (closed_ && running_ == 0); });
        if (tasks_.empty()) {
            return;
        }
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        // Counted under the same lock that took the task, so no other thread can see an empty
        // queue and no running task while this one is in hand.
        ++running_;
        lock.unlock();
        try {
            // A relaxed load is enough: seeing the flag late only costs some needless parsing.
            if (!failed_.load(std::memory_order_relaxed)) {
                run(task, worker);
            }
        } catch (...) {
            const std::lock_guard<std::mutex> guard(mutex_);
            failed_.store(true);
            // The first exception is kept for finish() to rethrow; later ones are dropped.
            if (!thrown_) {
                thrown_ = std::current_exception();
            }
        }
        lock.lock();
        --running_;
        // The last task is done and can push no more, so the threads asleep in wait() must be
        // woken to see that they may leave.
        if (closed_ && running_ == 0 && tasks_.empty()) {
            wake_.notify_all();
        }
    }
}

void DeferredArrays::run(Task& task, Worker& worker) {
    // A task with `job` set covers pieces of an array that was sized before the task was pushed,
    // so it goes straight to parsing.
    if (task.job != nullptr) {
        if (!parse(*task.job, task.first_piece, task.end_piece, worker)) {
            failed_.store(true);
        }
        return;
    }
    for (Job* job : task.jobs) {
        if (!size(*job)) {
            failed_.store(true);
            return;
        }
    }
    if (task.jobs.size() == 1 && task.jobs[0]->pieces.size() > 1) {
        // A large array: its pieces become tasks of their own, for any thread to take.
        Job& job = *task.jobs[0];
        // Pushed only now, after size() has fixed the ranges and resized the destination: a later
        // resize could move the memory under a thread that writes to it. push() locks mutex_,
        // which work() has released. Piece 0 stays with this thread.
        for (std::size_t p = 1; p < job.pieces.size(); ++p) {
            Task piece;
            piece.job = &job;
            piece.first_piece = p;
            piece.end_piece = p + 1;
            push(std::move(piece));
        }
        if (!parse(job, 0, 1, worker)) {
            failed_.store(true);
        }
        return;
    }
    if (!parse_batch(task.jobs, worker)) {
        failed_.store(true);
    }
}

bool DeferredArrays::size(Job& job) {
    std::uint64_t total = 0;
    for (Piece& piece : job.pieces) {
        // A running sum gives each piece its start: pieces of 3 and 2 elements start at 0 and 3,
        // with a total of 5.
        piece.first = total;
        if (job.kind == Kind::rows || job.kind == Kind::intervals) {
            const char open = job.kind == Kind::rows ? '[' : '{';
            // Commas also occur inside rows and intervals, so opening brackets are counted
            // instead: "[1,2],[3,4]" has two.
            piece.count = occurrences(piece.text, open);
        } else {
            piece.count = element_count(piece.text);
        }
        total += piece.count;
    }
    switch (job.kind) {
    case Kind::doubles:
        static_cast<std::vector<double>*>(job.out)->resize(static_cast<std::size_t>(total));
        return true;
    case Kind::unsigned_integers:
        static_cast<std::vector<std::uint64_t>*>(job.out)->resize(static_cast<std::size_t>(total));
        return true;
    case Kind::intervals:
        static_cast<std::vector<Interval>*>(job.out)->resize(static_cast<std::size_t>(total));
        return true;
    case Kind::rows:
        break;
    }
    // The first row gives the column count; every row is checked against it when parsed.
    const std::string_view first = job.pieces.front().text;
    const std::size_t open = first.find('[');
    const std::size_t close = first.find(']');
    if (total != 0 && (open == std::string_view::npos || close == std::string_view::npos || close < open)) {
        return false;
    }
    // For "[1,2,3]" the brackets are at 0 and 6, and the 5 characters between them hold 3
    // elements. Without rows both positions may be npos, so they are not used.
    job.cols = total == 0 ? 0 : element_count(first.substr(open + 1, close - open - 1));
    // Every number takes at least one byte and a separator: more values than bytes is a
    // malformed matrix, whatever its first row says.
    if (job.cols != 0 && total > job.bytes / job.cols) {
        return false;
    }
    auto& matrix = *static_cast<numeric::DenseMatrixDeclaration*>(job.out);
    matrix.rows = total;
    matrix.cols = job.cols;
    matrix.values.resize(static_cast<std::size_t>(total * job.cols));
    return true;
}

bool DeferredArrays::parse(Job& job, std::size_t first_piece, std::size_t end_piece, Worker& worker) const {
    std::vector<Slot> slots;
    for (std::size_t p = first_piece; p < end_piece; ++p) {
        slots.push_back(Slot{&job, &job.pieces[p]});
    }
    return parse_slots(slots, worker);
}

bool DeferredArrays::parse_batch(const std::vector<Job*>& jobs, Worker& worker) const {
    std::vector<Slot> slots;
    for (Job* job : jobs) {
        // The first piece is the whole array here, because add() puts only jobs of a single piece
        // in a batch.
        slots.push_back(Slot{job, &job->pieces.front()});
    }
    return parse_slots(slots, worker);
}

bool DeferredArrays::parse_slots(const std::vector<Slot>& slots, Worker& worker) const {
    // The pieces as one array of arrays: [[piece],[piece],...].
    std::string& buffer = worker.buffer;
    buffer.assign(1, '[');
    for (const Slot& slot : slots) {
        if (buffer.size() != 1) {
            buffer += ',';
        }
        buffer += '[';
        buffer += slot.piece->text;
        buffer += ']';
        if (document_ != nullptr) {
            document_->give_back_pages(slot.piece->text);  // read from the copy only
        }
    }
    buffer += ']';
    // Taken before the padding goes on: the parser gets the length of the text and, separately,
    // the full length it may read.
    const std::size_t size = buffer.size();
    buffer.append(padding, '\0');
    json::document document;
    if (worker.parser.iterate(simdjson::padded_string_view(buffer.data(), size, buffer.size())).get(document)) {
        return false;
    }
    require_string_buffer(worker.parser);
    json::array pieces;
    if (document.get_array().get(pieces)) {
        return false;
    }
    std::size_t s = 0;
    for (auto item : pieces) {
        json::value value;
        // Checked before slots[s] is used, in case the text yields more inner arrays than there
        // are slots.
        if (std::move(item).get(value) || s == slots.size()) {
            return false;
        }
        const Job& job = *slots[s].job;
        const Piece& piece = *slots[s++].piece;
        if (!read_piece(value, job.kind, job.out, piece.first, piece.count, job.cols)) {
            return false;
        }
    }
    const char* trailing = nullptr;
    // At the end of the input current_location() gives an error; success would mean that text is
    // left over after the outer array.
    return s == slots.size() && document.current_location().get(trailing) != simdjson::SUCCESS;
}

// The order matters: the last batch is queued before the queue closes, and the helpers are joined
// before thrown_ is read without the lock. Clearing helpers_ leaves the destructor nothing to
// join.
bool DeferredArrays::finish() {
    flush_batch();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
    work();
    for (std::thread& helper : helpers_) {
        helper.join();
    }
    helpers_.clear();
    if (thrown_) {
        std::rethrow_exception(thrown_);
    }
    return !malformed_ && !failed_.load();
}

}  // namespace zkt::formats::detail
