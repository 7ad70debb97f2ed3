// Read-only questions about a finished size tree: view slices, node rows and details, search, children and
// largest items, age summary and size histogram. Plain records in and out; no locks, no wire beyond the records'
// JSON declarations. Callers hold the tree steady (the shared lock of the current-tree slot) while a query runs.
#pragma once
#include <vusk_core/query/age.hpp>
#include <vusk_core/query/children.hpp>
#include <vusk_core/query/find.hpp>
#include <vusk_core/query/histogram.hpp>
#include <vusk_core/query/rows.hpp>
#include <vusk_core/query/view_slice.hpp>
