#pragma once
// The event bus: update managers announce a finished stage without knowing who
// waits. One subscriber list per event type (an empty tag structure of
// LauncherDefine); events carry no data.
//
// No lock is taken: subscribe and unsubscribe must never overlap an emit of
// the same event type, and a callback must not subscribe or unsubscribe to its
// own event type. The launcher keeps to this by subscribing before the
// emitting manager exists and unsubscribing after it is gone.

#include <functional>
#include <list>
#include <utility>

#include "log/log.h"

namespace LAUNCHER::EVENT {

template <typename EventType>
class Event {
 public:
  using Callback = std::function<bool()>;
  using SubscriberList = std::list<Callback>;

  // A plain value: copying copies the position and the flag, and destroying
  // it does not unsubscribe. Unsubscribe through one copy only; the others
  // still hold the removed position.
  class Subscription {
   public:
    // Removes the callback; a second call removes nothing and logs a WARNING.
    void unsubscribe() {
      if (m_unsubscribed) {
        LOG_WARNING("Event is unsubscribed more than once");
        return;
      }
      m_subscribers.erase(m_position);
      m_unsubscribed = true;
    }

   private:
    friend class Event;
    explicit Subscription(typename SubscriberList::iterator position) : m_position(position) {}

    typename SubscriberList::iterator m_position;
    bool m_unsubscribed = false;
  };

  // Appends a copy of the callback to the end of the list.
  static Subscription subscribe(Callback callback) {
    m_subscribers.push_back(std::move(callback));
    return Subscription(std::prev(m_subscribers.end()));
  }

  // Calls every subscriber in subscription order on the calling thread; the
  // results are ignored.
  static void emit() {
    for (const Callback& subscriber : m_subscribers) {
      Callback call = subscriber;
      if (call) call();
    }
  }

 private:
  // A linked list, so a subscription's position survives other changes.
  static inline SubscriberList m_subscribers;
};

}  // namespace LAUNCHER::EVENT
