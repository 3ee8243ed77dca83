// Descriptor: the one owner of an open file descriptor, closed when the owner goes.
#pragma once

#include <unistd.h>

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : m_Descriptor(descriptor) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_Descriptor(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    // The descriptor, or -1.
    int get() const { return m_Descriptor; }
    bool isOpen() const { return m_Descriptor >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        const int descriptor = m_Descriptor;
        m_Descriptor = -1;
        return descriptor;
    }
    // Closes the descriptor held and holds descriptor instead.
    void reset(int descriptor = -1) {
        if (m_Descriptor >= 0) {
            ::close(m_Descriptor);
        }
        m_Descriptor = descriptor;
    }

private:
    int m_Descriptor = -1;
};
