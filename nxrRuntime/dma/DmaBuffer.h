#pragma once

// The buffers that DMA transfers are gathered into and handed on in: growable arrays whose new
// elements are left uninitialised. Every element kept is written by the copy that follows, and
// zero-filling it first, as a vector would, costs about as much as the copy itself. A writer may
// fill the whole capacity through data() and then say how much it wrote with setSize().

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace nxr {

template <typename T>
class UninitialisedBuffer {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    UninitialisedBuffer() = default;
    UninitialisedBuffer(UninitialisedBuffer&& other) noexcept
        : items_(std::move(other.items_)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    UninitialisedBuffer& operator=(UninitialisedBuffer&& other) noexcept {
        items_ = std::move(other.items_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        return *this;
    }

    T* data() { return items_.get(); }
    const T* data() const { return items_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }

    void clear() { size_ = 0; }
    // The first `count` elements, which must lie within the capacity, are what the buffer holds.
    void setSize(size_t count) { size_ = count; }
    // Room for at least `count` elements in all, keeping the ones held; grows by doubling at least.
    void reserve(size_t count) {
        if (count <= capacity_) {
            return;
        }
        const size_t capacity = std::max(count, 2 * capacity_);
        std::unique_ptr<T[]> items = std::make_unique_for_overwrite<T[]>(capacity);
        if (size_ != 0) {
            std::memcpy(items.get(), items_.get(), size_ * sizeof(T));
        }
        items_ = std::move(items);
        capacity_ = capacity;
    }
    // Appends `count` elements from `from`, which must not lie in this buffer.
    void append(const T* from, size_t count) {
        if (count == 0) {
            return;
        }
        reserve(size_ + count);
        std::memcpy(items_.get() + size_, from, count * sizeof(T));
        size_ += count;
    }

private:
    std::unique_ptr<T[]> items_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

using DmaBytes = UninitialisedBuffer<uint8_t>;

} // namespace nxr
