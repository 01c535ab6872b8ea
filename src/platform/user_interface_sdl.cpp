// The user interface on Linux with SDL2: the BMP in a window of its own, and SDL's message box
// for the Yes/No question (Return answers Yes, Escape answers No).
#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/environment.h"
#include "platform/user_interface.h"

namespace quorvel {

namespace {

// Background around the bitmap, the light grey of a plain dialog face.
constexpr Uint8 kFaceGrey = 0xF0;

std::unexpected<Error> sdl_error(std::string_view what) {
  return fail(ErrorKind::Platform, std::string(what) + ": " + SDL_GetError());
}

// The video drivers that put something in front of the operator: X11, and Wayland in a Wayland
// session. SDL would otherwise fall back to its off-screen driver when there is no display, and
// the window would wait, unseen, for a close that never comes. SDL_VIDEODRIVER still overrides.
const char* display_drivers() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland != nullptr && *wayland != '\0' ? "x11,wayland" : "x11";
}

// SDL's video subsystem on a real display, initialised for the lifetime of this object.
class VideoSession {
 public:
  VideoSession() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, display_drivers());
    // SDL would turn Ctrl+C and SIGTERM into a quit event, which closes the window or is lost
    // in the message box as if the operator had answered; an interrupt must end the run.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    ok_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;
  ~VideoSession() {
    if (ok_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

// The write end of the pipe of the open consent box's InterruptEndsTheBox, or -1: the signal
// handler can reach nothing else.
std::atomic<int> interrupt_pipe{-1};

extern "C" void note_interrupt(int number) {
  const int fd = interrupt_pipe.load();
  const unsigned char byte = static_cast<unsigned char>(number);
  if (fd >= 0) [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

// SDL shows the box from a process it forks. While a box is being opened, the process forked by
// the thread that opens it sends its own id down this pipe (write end, or -1), so that an
// interrupt ends that process and no other child of the console.
std::atomic<int> box_process_pipe{-1};
std::atomic<pthread_t> box_thread{};

// Runs in every child forked by this process, right after the fork: only write() and getpid().
extern "C" void note_box_process() {
  const int fd = box_process_pipe.load();
  if (fd < 0 || pthread_equal(pthread_self(), box_thread.load()) == 0) return;
  const pid_t self = ::getpid();
  [[maybe_unused]] const ssize_t written = ::write(fd, &self, sizeof self);
}

// SDL shows the message box from a child process that it forks and waits for. SIGINT or SIGTERM
// sent to the console alone would end it and leave the box on the screen, answerable, with no one
// waiting for the answer. While the box is open these signals are caught instead: a thread of its
// own then ends the box's process and ends the console by the signal's default action.
class InterruptEndsTheBox {
 public:
  InterruptEndsTheBox() {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, note_box_process); });
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;  // the default action stays
    if (::pipe2(box_fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      close_pipes();
      return;
    }
    try {
      watcher_ = std::thread([this] { watch(); });
    } catch (const std::system_error&) {
      close_pipes();
      return;
    }
    box_thread = ::pthread_self();
    box_process_pipe = box_fds_[1];
    interrupt_pipe = fds_[1];
    struct sigaction action {};
    action.sa_handler = note_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &old_interrupt_);
    ::sigaction(SIGTERM, &action, &old_terminate_);
  }
  InterruptEndsTheBox(const InterruptEndsTheBox&) = delete;
  InterruptEndsTheBox& operator=(const InterruptEndsTheBox&) = delete;
  ~InterruptEndsTheBox() {
    if (!watcher_.joinable()) return;
    ::sigaction(SIGINT, &old_interrupt_, nullptr);
    ::sigaction(SIGTERM, &old_terminate_, nullptr);
    interrupt_pipe = -1;
    box_process_pipe = -1;
    const unsigned char stop = 0;
    while (::write(fds_[1], &stop, 1) < 0 && errno == EINTR) {
    }
    watcher_.join();
    close_pipes();
  }

 private:
  void watch() {
    unsigned char number = 0;
    while (::read(fds_[0], &number, 1) < 0 && errno == EINTR) {
    }
    if (number == 0) return;  // the box was closed
    end_box_process();
    std::signal(number, SIG_DFL);
    ::kill(::getpid(), number);
  }
  // The box's process, when it has been started; SDL has not waited for it while the box is open.
  void end_box_process() {
    pid_t box = 0;
    if (::read(box_fds_[0], &box, sizeof box) == static_cast<ssize_t>(sizeof box) && box > 0) {
      ::kill(box, SIGKILL);
    }
  }
  void close_pipes() {
    for (int* fd : {&fds_[0], &fds_[1], &box_fds_[0], &box_fds_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  int fds_[2] = {-1, -1};
  int box_fds_[2] = {-1, -1};
  std::thread watcher_;
  struct sigaction old_interrupt_ {};
  struct sigaction old_terminate_ {};
};

struct SurfaceFree {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
struct WindowDestroy {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
};

// Fills the window with the face colour and draws the bitmap centred, as a static control does.
Status paint(SDL_Window* window, SDL_Surface* bitmap) {
  SDL_Surface* target = SDL_GetWindowSurface(window);
  if (target == nullptr) return sdl_error("SDL_GetWindowSurface");
  SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, kFaceGrey, kFaceGrey, kFaceGrey));
  SDL_Rect place{(target->w - bitmap->w) / 2, (target->h - bitmap->h) / 2, bitmap->w, bitmap->h};
  if (SDL_BlitSurface(bitmap, nullptr, target, &place) != 0) return sdl_error("SDL_BlitSurface");
  if (SDL_UpdateWindowSurface(window) != 0) return sdl_error("SDL_UpdateWindowSurface");
  return {};
}

class SdlUserInterface final : public UserInterface {
 public:
  Status show_bitmap_window(const std::filesystem::path& bitmap_path, int side,
                            std::string_view title,
                            const std::function<void()>& on_open) override {
    VideoSession video;
    if (!video.ok()) return sdl_error("SDL_Init");

    const std::unique_ptr<SDL_Surface, SurfaceFree> bitmap(
        SDL_LoadBMP(path_to_utf8(bitmap_path).c_str()));
    if (!bitmap) return sdl_error("SDL_LoadBMP");

    const std::string title_text(title);
    const std::unique_ptr<SDL_Window, WindowDestroy> window(SDL_CreateWindow(
        title_text.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, side + 32, side + 72,
        SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE));
    if (!window) return sdl_error("SDL_CreateWindow");
    const Uint32 window_id = SDL_GetWindowID(window.get());
    if (Status painted = paint(window.get(), bitmap.get()); !painted) return painted;

    on_open();

    // The loop ends when the window is closed or the program is asked to quit.
    SDL_Event event;
    for (;;) {
      if (SDL_WaitEvent(&event) == 0) return sdl_error("SDL_WaitEvent");
      if (event.type == SDL_QUIT) break;
      if (event.type != SDL_WINDOWEVENT || event.window.windowID != window_id) continue;
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) break;
      if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
          event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        if (Status painted = paint(window.get(), bitmap.get()); !painted) return painted;
      }
    }
    return {};
  }

  int ask_yes_no(std::string_view caption, std::string_view text) override {
    const std::string caption_text(caption);
    const std::string message_text(text);
    const SDL_MessageBoxButtonData buttons[] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kAnswerYes, "Yes"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, kAnswerNo, "No"},
    };
    const SDL_MessageBoxData box{SDL_MESSAGEBOX_INFORMATION | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT,
                                 nullptr,
                                 caption_text.c_str(),
                                 message_text.c_str(),
                                 SDL_arraysize(buttons),
                                 buttons,
                                 nullptr};
    // The box goes through the display's own driver; without a display there is no box.
    const VideoSession video;
    if (!video.ok()) return 0;
    int answer = 0;
    const InterruptEndsTheBox interrupts;
    // A box that cannot be shown, or is closed without a button, gives no answer.
    if (SDL_ShowMessageBox(&box, &answer) != 0 || (answer != kAnswerYes && answer != kAnswerNo)) {
      return 0;
    }
    return answer;
  }
};

}  // namespace

std::unique_ptr<UserInterface> make_system_user_interface() {
  return std::make_unique<SdlUserInterface>();
}

}  // namespace quorvel
