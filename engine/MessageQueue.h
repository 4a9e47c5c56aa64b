#pragma once
// The script message queue: the one engine structure written outside the frame step.
// Any thread may push; the frame loop takes the messages out in the order pushed. Each
// message is one block holding copies of its three texts.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string_view>

namespace engine {

class MessageQueue {
public:
    MessageQueue();
    ~MessageQueue();
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // Thread-safe; copies the texts before it returns. A null text counts as empty.
    void push(const char* objectName, const char* methodName, const char* message);
    void push(std::string_view objectName, std::string_view methodName, std::string_view message);

    using Sink = std::function<void(std::string_view objectName, std::string_view methodName, std::string_view message)>;
    // Main thread: hands every message pushed before the call to the sink, in order, and
    // frees it. Messages the sink pushes wait for the next call. Answers how many it handed.
    std::size_t deliver(const Sink& sink);

    bool empty() const;
    // Drops every message (tests).
    void clear();

private:
    struct Node;
    Node* popFront();

    std::atomic<Node*> tail_;
    Node* head_;  // consumer side only
    Node* stub_;
};

} // namespace engine
