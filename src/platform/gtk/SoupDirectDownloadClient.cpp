/*
 * Downloads URLs into new files on one worker thread that runs its own GMainContext and libsoup
 * session. start queues a Transfer on that thread, where begin sends the request, onSent checks
 * the answer and opens the file, and readNext and onRead take turns until end cleans up. Progress
 * and completion go back through the scheduler. Callbacks and the done flag belong to the
 * receiving side, network and file state to the worker, and atomics carry what both touch.
 * Dropping the returned task cancels its download.
 */
#include "platform/gtk/SoupDirectDownloadClient.h"
#include "platform/gtk/SoupHttpClient.h"

#include <libsoup/soup.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <thread>
#include <unistd.h>
#include <vector>

namespace ostrel::gtk {

namespace {
// Size of the buffer each transfer allocates once its file is open, and the most a single read can
// bring.
constexpr gsize kChunkBytes = 256 * 1024;
constexpr gint64 kProgressInterval = 30 * 1000;  // microseconds

}  // namespace

struct SoupDirectDownloadClient::Worker {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    SoupSession* session = nullptr;              // made, used and freed on the worker thread only
    // Holds the reference that keeps a Transfer alive while libsoup and the deadline know it only
    // by raw pointer; end() gives it up.
    std::set<std::shared_ptr<Transfer>> active;  // worker thread only
    std::thread thread;

    Worker() {
        // Work invoked meanwhile waits in the context until the loop runs, after the session exists; the
        // main thread never waits for the session to be made.
        thread = std::thread([this] {
            // Makes this context the thread's default, so the session's asynchronous callbacks
            // arrive here and not in the main loop.
            g_main_context_push_thread_default(context);
            session =
                soup_session_new_with_options("timeout", 60u, "idle-timeout", 60u, "max-conns-per-host", 6, nullptr);
            g_main_loop_run(loop);
            // Cancelled operations still deliver their callbacks; give them a moment before the session goes.
            for (int i = 0; i < 200 && !active.empty(); ++i) {
                if (!g_main_context_iteration(context, FALSE)) g_usleep(10 * 1000);
            }
            g_object_unref(session);
            g_main_context_pop_thread_default(context);
        });
    }

    ~Worker() {
        // The active set may only be touched on the worker thread, so the cancelling is queued
        // there. Work queued earlier at the same priority runs first, which puts downloads just
        // started into the set before it is walked.
        invoke([this] {
            for (auto& t : active) g_cancellable_cancel(tCancellable(t));
            g_main_loop_quit(loop);
        });
        thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    static GCancellable* tCancellable(const std::shared_ptr<Transfer>& t);

    // Called from another thread, this queues the work for the loop. The heap copy is deleted by
    // the destroy notify, whether or not the work ever ran.
    void invoke(std::function<void()> work) {
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

struct SoupDirectDownloadClient::Transfer : std::enable_shared_from_this<Transfer> {
    DirectDownloadRequest request;
    Scheduler* scheduler = nullptr;
    Worker* worker = nullptr;
    GCancellable* cancellable = g_cancellable_new();  // cancelled from the main thread, which is safe

    // Main thread only.
    Progress progress;
    Completion completion;
    bool done = false;

    std::atomic<bool> cancelled{false};
    // True while a progress report is queued and has not run yet.
    std::atomic<bool> progressPosted{false};
    std::atomic<int64_t> latestReceived{0};
    // -1 means that the size is unknown.
    std::atomic<int64_t> latestExpected{-1};

    // Worker thread only.
    SoupMessage* message = nullptr;
    GInputStream* stream = nullptr;
    GSource* deadline = nullptr;
    bool timedOut = false;
    int fd = -1;
    bool createdFile = false;
    int64_t received = 0;
    int64_t expected = -1;
    gint64 lastProgressAt = 0;
    std::vector<char> buffer;
    DirectDownloadResult result;

    ~Transfer() {
        g_clear_object(&stream);
        g_clear_object(&message);
        g_object_unref(cancellable);
    }

    void begin() {
        if (!isSendableURL(request.url)) return fail("下载地址无效");
        message = soup_message_new("GET", request.url.c_str());
        if (!message) return fail("下载地址无效");
        // Limits the whole transfer, unlike the session's timeout, which covers a single stalled
        // operation. It is attached to the worker's context so that it fires on the same thread as
        // the reads.
        deadline = g_timeout_source_new_seconds(static_cast<guint>(request.resourceTimeout));
        g_source_set_callback(
            deadline,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Transfer*>(data);
                // Set before cancelling: the pending operation then fails as merely cancelled, and
                // failWithError needs the flag to report a timeout.
                self->timedOut = true;
                g_cancellable_cancel(self->cancellable);
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(deadline, worker->context);
        soup_session_send_async(worker->session, message, G_PRIORITY_DEFAULT, cancellable, onSent, this);
    }

    static void onSent(GObject* source, GAsyncResult* res, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        GError* error = nullptr;
        self->stream = soup_session_send_finish(SOUP_SESSION(source), res, &error);
        if (!self->stream) return self->failWithError(error);
        self->result.statusCode = static_cast<int>(soup_message_get_status(self->message));
        // The message stays empty here; the status code in the result tells what happened.
        if (self->result.statusCode < 200 || self->result.statusCode >= 300) return self->fail("");
        SoupMessageHeaders* headers = soup_message_get_response_headers(self->message);
        // A compressed body is decoded on the way: its declared length is not the file's size.
        const char* coding = soup_message_headers_get_one(headers, "Content-Encoding");
        bool identity = !coding || g_ascii_strcasecmp(coding, "identity") == 0;
        if (identity && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
            self->expected = soup_message_headers_get_content_length(headers);
        // Exclusively: an item already there, a symbolic link included, is never written through.
        self->fd =
            ::open(self->request.destinationPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (self->fd < 0) return self->fail("无法创建文件");
        // From here on the file is ours to delete. When the open fails because something already
        // exists at the path, the flag stays false and end() leaves that item alone.
        self->createdFile = true;
        self->buffer.resize(kChunkBytes);
        // Forced, so the receiver learns the expected size before any data has arrived.
        self->reportProgress(true);
        self->readNext();
    }

    void readNext() {
        g_input_stream_read_async(stream, buffer.data(), buffer.size(), G_PRIORITY_DEFAULT, cancellable, onRead, this);
    }

    static void onRead(GObject* source, GAsyncResult* res, gpointer data) {
        auto* self = static_cast<Transfer*>(data);
        GError* error = nullptr;
        gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), res, &error);
        if (n < 0) return self->failWithError(error);
        if (n == 0) {
            // With 1000 bytes declared and 600 received, the end of the stream is a failure.
            // Without a usable length, expected is -1 and any regular end counts as complete.
            if (self->expected > 0 && self->received < self->expected) return self->fail("连接在下载完成前中断");
            return self->succeed();
        }
        const char* p = self->buffer.data();
        size_t left = static_cast<size_t>(n);
        // A write may take only part of the chunk, so the rest is offered again until nothing is
        // left.
        while (left > 0) {
            ssize_t w = ::write(self->fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return self->fail(std::string("写入文件失败：") + std::strerror(errno));
            }
            p += w;
            left -= static_cast<size_t>(w);
        }
        self->received += n;
        self->reportProgress(false);
        self->readNext();
    }

    void reportProgress(bool force) {
        // Stored even when no report is posted, so one already queued delivers the newest numbers
        // when it runs.
        latestReceived = received;
        latestExpected = expected;
        gint64 now = g_get_monotonic_time();
        if (!force && now - lastProgressAt < kProgressInterval) return;
        lastProgressAt = now;
        // At most one report waits at a time: a slow receiver skips intermediate values instead of
        // collecting a backlog.
        if (progressPosted.exchange(true)) return;
        auto self = shared_from_this();
        scheduler->post([self] {
            // Cleared before the values are read, so an update arriving meanwhile can post a
            // report of its own.
            self->progressPosted = false;
            if (self->cancelled || self->done || !self->progress) return;
            self->progress(self->latestReceived, self->latestExpected);
        });
    }

    // Takes ownership of the error, which may be null.
    void failWithError(GError* error) {
        std::string message;
        if (timedOut) message = "下载超时";
        else if (error && error->message) message = error->message;
        if (error) g_error_free(error);
        fail(message);
    }

    void fail(const std::string& message) {
        result.outcome = DirectDownloadResult::Outcome::failed;
        result.errorMessage = message;
        end();
    }

    void succeed() {
        result.outcome = DirectDownloadResult::Outcome::completed;
        end();
    }

    // Every outcome of a begun transfer passes through here, on the worker thread. The order
    // matters: the deadline goes first because it holds a raw pointer, and the file is closed
    // before the decision to delete it.
    void end() {
        if (deadline) {
            g_source_destroy(deadline);
            g_source_unref(deadline);
            deadline = nullptr;
        }
        // Soup's objects belong to this thread: they go here, not wherever the last reference ends.
        if (stream) g_input_stream_close(stream, nullptr, nullptr);
        g_clear_object(&stream);
        g_clear_object(&message);
        if (fd >= 0) {
            // Closing can reveal a write error that was held back, which turns a completed
            // download into a failed one whose file is then removed.
            if (::close(fd) != 0 && result.outcome == DirectDownloadResult::Outcome::completed) {
                result.outcome = DirectDownloadResult::Outcome::failed;
                result.errorMessage = "写入文件失败";
            }
            fd = -1;
        }
        // Grows only after a whole chunk is written, so the part of a chunk that failed midway is
        // not counted.
        result.bytesWritten = received;
        if (result.outcome != DirectDownloadResult::Outcome::completed && createdFile)
            ::unlink(request.destinationPath.c_str());
        latestReceived = received;
        // Erasing from the active set may drop the last other reference, so this one keeps the
        // object alive until the function returns.
        auto self = shared_from_this();
        scheduler->post([self] {
            if (self->cancelled || self->done) return;
            self->done = true;
            // Moved out before the call: a receiver that drops its task from inside the callback
            // then does not destroy the function being run.
            auto completion = std::move(self->completion);
            self->progress = nullptr;
            if (completion) completion(self->result);
        });
        worker->active.erase(self);
    }
};

// Defined down here because Transfer has to be complete before its member can be read.
GCancellable* SoupDirectDownloadClient::Worker::tCancellable(const std::shared_ptr<Transfer>& t) {
    return t->cancellable;
}

namespace {
class Task : public DirectDownloadTask {
public:
    explicit Task(std::shared_ptr<SoupDirectDownloadClient::Transfer> transfer) : transfer_(std::move(transfer)) {}
    ~Task() override { cancel(); }
    void cancel() override {
        if (!transfer_) return;
        // Reports already queued check this flag and stay silent. On the worker, the cancelled
        // operation fails, and end() removes the partial file.
        transfer_->cancelled = true;
        transfer_->progress = nullptr;
        transfer_->completion = nullptr;
        g_cancellable_cancel(transfer_->cancellable);
        // Makes a second cancel, or the destructor after a cancel, do nothing.
        transfer_.reset();
    }

private:
    std::shared_ptr<SoupDirectDownloadClient::Transfer> transfer_;
};
}  // namespace

SoupDirectDownloadClient::SoupDirectDownloadClient(Scheduler* scheduler) : scheduler_(scheduler) {}

SoupDirectDownloadClient::~SoupDirectDownloadClient() = default;

std::unique_ptr<DirectDownloadTask> SoupDirectDownloadClient::start(DirectDownloadRequest request, Progress progress,
                                                                    Completion completion) {
    if (!worker_) worker_ = std::make_shared<Worker>();
    auto transfer = std::make_shared<Transfer>();
    transfer->request = std::move(request);
    transfer->scheduler = scheduler_ ? scheduler_ : &Scheduler::main();
    transfer->worker = worker_.get();
    transfer->progress = std::move(progress);
    transfer->completion = std::move(completion);
    Worker* worker = worker_.get();
    worker->invoke([worker, transfer] {
        // A task cancelled before the worker got to it sends no request and creates no file.
        if (transfer->cancelled) return;
        // Inserted before begin, since begin can fail at once and end() then erases it again.
        worker->active.insert(transfer);
        transfer->begin();
    });
    return std::make_unique<Task>(transfer);
}

}  // namespace ostrel::gtk
