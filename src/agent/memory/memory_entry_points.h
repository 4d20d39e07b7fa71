#pragma once
// The memory's entry points for the rest of the program, one name each:
//   check_memory_write, detect_secret   the stage-0 write guard (memory_guard.h)
//   should_run_memory_flush             the flush's decision (memory_flush.h)
//   track_in_flight_task,
//   drain_in_flight_tasks               background work and the shutdown's wait (memory_tasks.h)
// Extraction after a run is post_run_extraction (memory_debounce.h), the
// flush step before compaction flush_memory_before_compaction (memory_flush.h).
#include "agent/memory/memory_debounce.h"
#include "agent/memory/memory_flush.h"
#include "agent/memory/memory_guard.h"
#include "agent/memory/memory_tasks.h"
