// A record whose level is off must cost a comparison: no allocation, no evaluation of its pieces.
#include <qor/Trace.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Atomic because the replaced operators serve the whole program, including any other thread.
std::atomic<long> g_Allocations{0};

void* countedAllocation(std::size_t size) {
    ++g_Allocations;
    // malloc(0) may return null, but operator new must return a non-null pointer even for size
    // zero, so at least one byte is requested.
    if (void* memory = std::malloc(size != 0 ? size : 1)) {
        return memory;
    }
    throw std::bad_alloc();
}

}  // namespace

// Replacing the global operators makes allocations inside the tracing code count too. The deletes
// must be replaced along with them, because this memory comes from malloc and has to go back
// through free.
void* operator new(std::size_t size) {
    return countedAllocation(size);
}
void* operator new[](std::size_t size) {
    return countedAllocation(size);
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

int g_Evaluations = 0;

String expensivePiece() {
    ++g_Evaluations;
    return String(L"a piece that allocates when it is built");
}

TEST(TraceAllocationTest, RecordsThatAreOffNeitherAllocateNorEvaluate) {
    Tracer::initialize(Tracer::StandardError, nullptr);
    Tracer::getInstance(Tracer::System)->setLevel(Tracer::Error);

    // Taken before the Trace objects are built, so their construction must not allocate either.
    const long before = g_Allocations.load();
    Trace trace(Tracer::getInstance(Tracer::System), "Processor::computeRow()");
    // Component 9 gets a tracer that is off even for errors, whereas the System tracer drops only
    // warnings and information.
    Trace other(Tracer::getInstance(9), "Unknown::component()");
    for (int i = 0; i < 100; ++i) {
        TRACE_INFO(trace) << "row " << i << ": " << expensivePiece();
        TRACE_WARNING(trace) << expensivePiece();
        TRACE_ERROR(other) << expensivePiece();
    }
    EXPECT_EQ(g_Allocations.load() - before, 0);
    EXPECT_EQ(g_Evaluations, 0);

    // The same record at an active level is built, so the count above is no accident.
    testing::internal::CaptureStderr();
    TRACE_ERROR(trace) << expensivePiece();
    const std::string captured = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_Evaluations, 1);
    EXPECT_NE(captured.find("a piece that allocates"), std::string::npos);
    Tracer::cleanup();
}

TEST(TraceAllocationTest, TracerLookupAllocatesNothingBeforeInitialisation) {
    // Puts tracing into its uninitialised state whatever ran before, so the lookups cannot find
    // tracers set up by an earlier test.
    Tracer::cleanup();
    const long before = g_Allocations.load();
    for (int component : {1, 2, 5, 3}) {
        EXPECT_FALSE(Tracer::getInstance(component)->isOn(Tracer::Error));
    }
    EXPECT_EQ(g_Allocations.load() - before, 0);
}

}  // namespace
