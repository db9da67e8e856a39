// The window's side of the port: the message box and the status bar that the
// core talks to, and the helpers every pane uses to show disk text and to
// reach the user-interface thread from a worker.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "ui/port.h"

class QLabel;
class QStatusBar;
class QWidget;

namespace quarnel::app {

// Text that came from a disk (names, cell texts), as DiskTextToUtf8 reads
// it: a long name's UTF-8 characters as they are, any other byte (a short
// name's, a dump's character cell) one character of ISO-8859-1; control
// characters draw as a visible placeholder so that a row of a dump keeps its
// width.
QString DiskText(std::string_view bytes);
// The placeholder a control character is drawn as.
constexpr char16_t kControlPlaceholder = u'\u00B7';

// Text the program writes itself (messages, status texts): UTF-8 where it is
// valid UTF-8, else ISO-8859-1 (a message may quote a name from the disk).
QString ProgramText(std::string_view bytes);

// The thread sanitizer does not see the order Qt's event queue gives a call
// handed to another thread (Qt is not built with the sanitizer). A call
// queued through PostToThreadOf or CallOnThreadOf tells it: the functor's
// last member hands the call over when Qt moves the functor into its queued
// copy (the worker's last write to it), and the call takes it over where it
// runs or is dropped. Nothing without the sanitizer.
#if defined(__SANITIZE_THREAD__)
#define QUARNEL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUARNEL_THREAD_SANITIZER 1
#endif
#endif
#ifdef QUARNEL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
// One key for every queued call, as one lock guards a thread's queue.
inline char handOverKey = 0;
inline void HandOver(const void* key = &handOverKey) { __tsan_release(const_cast<void*>(key)); }
inline void TakeOver(const void* key = &handOverKey) { __tsan_acquire(const_cast<void*>(key)); }
#else
inline void HandOver(const void* = nullptr) {}
inline void TakeOver(const void* = nullptr) {}
#endif
// A call handed to another thread: its functor is moved into Qt's queued
// copy on the caller's thread, and the move's body, run after the functor's
// members are written, hands it over; the call takes it over before it reads
// any of them.
template <typename F>
struct HandedCall {
    explicit HandedCall(F&& g) : f(std::move(g)) {}
    HandedCall(HandedCall&& other) noexcept : f(std::move(other.f)) { HandOver(); }
    HandedCall(const HandedCall&) = delete;
    HandedCall& operator=(const HandedCall&) = delete;
    ~HandedCall() { TakeOver(); }
    void operator()()
    {
        TakeOver();
        f();
    }
    F f;
};

// Queues f to run on the thread that owns context, without waiting. Qt
// drops the call when context is deleted before it runs.
template <typename F>
void PostToThreadOf(QObject* context, F&& f)
{
    auto call = [g = std::forward<F>(f)]() mutable { g(); };
    QMetaObject::invokeMethod(context, HandedCall<decltype(call)>(std::move(call)), Qt::QueuedConnection);
}

// Runs f on the thread that owns context and returns its result. From that
// thread f runs at once; from any other thread the caller waits until the
// user-interface thread has run it, the way a synchronous window message
// waits. The user-interface thread must not wait for that worker meanwhile.
template <typename F>
auto CallOnThreadOf(QObject* context, F&& f) -> std::invoke_result_t<F>
{
    using Result = std::invoke_result_t<F>;
    if (QThread::currentThread() == context->thread()) return f();
    char back = 0;  // the key of the way back to the waiting caller
    if constexpr (std::is_void_v<Result>) {
        auto call = [&] {
            f();
            HandOver(&back);
        };
        QMetaObject::invokeMethod(context, HandedCall<decltype(call)>(std::move(call)), Qt::BlockingQueuedConnection);
        TakeOver(&back);
    } else {
        Result result{};
        auto call = [&] {
            result = f();
            HandOver(&back);
        };
        QMetaObject::invokeMethod(context, HandedCall<decltype(call)>(std::move(call)), Qt::BlockingQueuedConnection);
        TakeOver(&back);
        return result;
    }
}

// The Qt message box: captioned "Quarnel", with the icon and buttons the core
// asks for, the first button as the default. Callable from a worker thread,
// which then waits until the user has answered on the user-interface thread.
class WindowMessageBox : public QObject, public ui::MessageBox {
    Q_OBJECT
public:
    // owner: the window boxes are centred on when no dialog is open.
    explicit WindowMessageBox(QWidget* owner);
    ui::Answer show(std::string_view text, ui::Buttons buttons, ui::Icon icon) override;
    // The detail is the box's informative text, drawn under the question.
    ui::Answer showDetailed(std::string_view text, std::string_view detail, ui::Buttons buttons,
                            ui::Icon icon) override;

    // Shows a box on the calling (user-interface) thread.
    static ui::Answer ShowBox(QWidget* parent, const QString& text, ui::Buttons buttons,
                              ui::Icon icon, const QString& detail = QString());

private:
    QPointer<QWidget> owner_;
};

// The status bar's two parts: the message part, 200 pixels wide, and the
// information part, the rest of the width. Texts set on the user-interface
// thread show at once; texts set by a worker are handed over and coalesced,
// so the worker only stores the latest text and never waits for the window.
class WindowStatusBar : public QObject, public ui::StatusBar {
    Q_OBJECT
public:
    static constexpr int kMessagePartWidth = 200;

    explicit WindowStatusBar(QStatusBar* bar);
    void setMessage(std::string_view text) override;
    void setInfo(std::string_view text) override;

    QLabel* messagePart() const { return message_; }
    QLabel* infoPart() const { return info_; }
    // How many times the window took over texts set by workers.
    int deliveries() const { return deliveries_; }

private:
    void store(std::string_view text, bool message);
    void apply();

    QLabel* message_;
    QLabel* info_;
    std::mutex mutex_;
    std::string pendingMessage_, pendingInfo_;
    bool messageDirty_ = false, infoDirty_ = false, queued_ = false;
    int deliveries_ = 0;
};

}  // namespace quarnel::app
