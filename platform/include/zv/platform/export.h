// Symbol visibility. Every library is compiled with hidden visibility; only
// the functions and classes of its public interface carry ZV_EXPORT.
#pragma once

#define ZV_EXPORT __attribute__((visibility("default")))
