// Interrupt request level, kept per thread. This machine has the three software levels only: completion
// routines, DPCs and spin-lock holders run at DISPATCH_LEVEL, everything else at PASSIVE_LEVEL or APC_LEVEL.
#pragma once

#include "platform/WinTypes.h"

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;

inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL KeGetCurrentIrql();

// Stores the current level in *oldIrql and raises to newIrql. Bug check when newIrql is below the current
// level (IRQL_NOT_GREATER_OR_EQUAL) or above DISPATCH_LEVEL.
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);

// Lowers to newIrql, normally the level KeRaiseIrql stored. Bug check when newIrql is above the current
// level (IRQL_NOT_LESS_OR_EQUAL), or below DISPATCH_LEVEL while the thread holds a spin lock.
void KeLowerIrql(KIRQL newIrql);
