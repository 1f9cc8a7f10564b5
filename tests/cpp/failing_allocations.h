// Allocation failures on demand in the test binary (test_engine_memory.cpp
// replaces the global allocation functions): after fail_allocations_after(n)
// the next n allocations succeed and every later one throws std::bad_alloc,
// until fail_allocations_after(-1) switches failing off. Single-threaded use.
// Under AddressSanitizer nothing fails: allocations_can_fail() says so.
#pragma once

void fail_allocations_after(long n);
bool allocations_can_fail();
// The allocations made so far (0 under AddressSanitizer, where they are not counted).
long allocations_made();
