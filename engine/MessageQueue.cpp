#include "engine/MessageQueue.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace engine {

// One allocation per message: the link, the three lengths, then the texts.
struct MessageQueue::Node {
    std::atomic<Node*> next{nullptr};
    std::uint32_t objectLength = 0, methodLength = 0, messageLength = 0;

    char* texts() { return reinterpret_cast<char*>(this + 1); }

    static Node* make(std::string_view object, std::string_view method, std::string_view message) {
        std::size_t size = sizeof(Node) + object.size() + method.size() + message.size();
        Node* node = new (::operator new(size)) Node;
        node->objectLength = static_cast<std::uint32_t>(object.size());
        node->methodLength = static_cast<std::uint32_t>(method.size());
        node->messageLength = static_cast<std::uint32_t>(message.size());
        char* p = node->texts();
        if (!object.empty()) std::memcpy(p, object.data(), object.size());
        p += object.size();
        if (!method.empty()) std::memcpy(p, method.data(), method.size());
        p += method.size();
        if (!message.empty()) std::memcpy(p, message.data(), message.size());
        return node;
    }
    static void free(Node* node) {
        node->~Node();
        ::operator delete(node);
    }
};

// A multi-producer, single-consumer list: a producer swaps itself in as the tail and then
// links the old tail to it; the consumer walks from a placeholder head. The head node's own
// texts are always already delivered.
MessageQueue::MessageQueue() : stub_(Node::make({}, {}, {})) {
    head_ = stub_;
    tail_.store(stub_, std::memory_order_relaxed);
}

MessageQueue::~MessageQueue() {
    Node* node = head_;
    while (node) {
        Node* next = node->next.load(std::memory_order_acquire);
        Node::free(node);
        node = next;
    }
}

void MessageQueue::push(const char* objectName, const char* methodName, const char* message) {
    push(std::string_view(objectName ? objectName : ""), std::string_view(methodName ? methodName : ""),
         std::string_view(message ? message : ""));
}

void MessageQueue::push(std::string_view objectName, std::string_view methodName, std::string_view message) {
    Node* node = Node::make(objectName, methodName, message);
    Node* previous = tail_.exchange(node, std::memory_order_acq_rel);
    previous->next.store(node, std::memory_order_release);
}

MessageQueue::Node* MessageQueue::popFront() {
    Node* next = head_->next.load(std::memory_order_acquire);
    if (!next) return nullptr;
    Node::free(head_);
    head_ = next;
    return next;
}

std::size_t MessageQueue::deliver(const Sink& sink) {
    // Only what was queued before this call; a push still linking itself waits for the next.
    Node* last = tail_.load(std::memory_order_acquire);
    std::size_t count = 0;
    while (head_ != last) {
        Node* node = popFront();
        if (!node) break;
        ++count;
        const char* p = node->texts();
        std::string_view object(p, node->objectLength);
        std::string_view method(p + node->objectLength, node->methodLength);
        std::string_view message(p + node->objectLength + node->methodLength, node->messageLength);
        if (sink) sink(object, method, message);
    }
    return count;
}

bool MessageQueue::empty() const {
    return head_->next.load(std::memory_order_acquire) == nullptr;
}

void MessageQueue::clear() {
    deliver({});
}

} // namespace engine
