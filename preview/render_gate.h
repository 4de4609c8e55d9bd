// One render at a time, and only the newest request of each page waits for
// it.
//
// While a control is dragged a page asks for frames faster than they render.
// A request that a newer one from the same page overtakes before its turn is
// dropped at once, never queued behind the render in progress, so the page
// gets the frame of its latest state as soon as the render slot frees.
// Each page numbers its requests; one whose number is not above the newest
// seen from that page is stale on arrival. The render holding the slot asks
// its turn whether to give up: once the gate is stopped, or a newer request
// of its page waits and the render has had its grace, it stops at the
// module's next abort check. The grace keeps a drag showing frames: renders
// shorter than it always finish, and the page shows every one it can get;
// a longer render is not worth waiting for once the page has moved on.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace preview {

class RenderGate {
  public:
    static constexpr std::chrono::milliseconds DefaultGrace{250};
    explicit RenderGate(std::chrono::milliseconds grace = DefaultGrace) : grace_(grace) {}

    // Holds the render slot until destroyed.
    class Turn {
      public:
        explicit Turn(RenderGate& gate) : gate_(&gate) {}
        Turn(Turn&& other) noexcept : gate_(other.gate_) { other.gate_ = nullptr; }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        Turn& operator=(Turn&&) = delete;
        ~Turn();

        // The gate was stopped, or a newer request of the same page waits
        // and the render has run longer than the grace: the render in
        // progress is no longer wanted. Cheap enough for every abort check.
        bool cancelled() const;
        bool stopped() const;
        // The grace counts from here; from the turn's start if never called.
        void renderStarts();

      private:
        RenderGate* gate_;
    };

    // Waits for the render slot. Returns no turn, at once or as soon as it
    // happens, when a request of the same page numbered higher arrives.
    std::optional<Turn> wait(const std::string& page, std::uint64_t number);

    // From here on every wait returns no turn and the turn held is cancelled.
    void stop();

    // Requests waiting for the slot now, and whether a render holds it.
    std::size_t waiting() const;
    bool busy() const;

    // Pages remembered; the least recently heard of is forgotten beyond this.
    static constexpr std::size_t MaxPages = 64;

  private:
    struct Page {
        std::uint64_t newest = 0;
        std::uint64_t lastHeard = 0;
        int waiting = 0;
    };
    void forgetOldPages();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Page> pages_;
    std::uint64_t clock_ = 0;
    std::size_t waiting_ = 0;
    bool busy_ = false;
    const std::chrono::milliseconds grace_;
    std::string slotPage_;  // the page whose request holds the slot
    std::atomic<std::chrono::steady_clock::rep> slotTaken_{0};
    std::atomic<bool> slotOvertaken_{false};
    std::atomic<bool> stopped_{false};
};

}  // namespace preview
