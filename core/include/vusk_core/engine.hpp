// The cleanup engine: the one road by which anything is removed. Transactions and their JSON, Recovery areas,
// item actions, classification and planning, the run, manifests, start-up repair, undo and Recovery upkeep (with
// its reserve of room on a full disk), the store interface
// and the actions on stored records.
#pragma once
#include <vusk_core/engine/actions.hpp>
#include <vusk_core/engine/classify.hpp>
#include <vusk_core/engine/cleanup_log.hpp>
#include <vusk_core/engine/history.hpp>
#include <vusk_core/engine/manifests.hpp>
#include <vusk_core/engine/recovery.hpp>
#include <vusk_core/engine/repair.hpp>
#include <vusk_core/engine/reserve.hpp>
#include <vusk_core/engine/run.hpp>
#include <vusk_core/engine/store.hpp>
#include <vusk_core/engine/transaction.hpp>
#include <vusk_core/engine/undo.hpp>
#include <vusk_core/engine/upkeep.hpp>
