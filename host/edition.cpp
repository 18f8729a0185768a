/*
 * Fixes the edition at compile time; without a defined YV_EDITION it is full.
 */
#include "edition.h"

#ifndef YV_EDITION
#define YV_EDITION 0
#endif

static_assert(YV_EDITION == Edition::Full || YV_EDITION == Edition::Mini,
              "YV_EDITION is 0 (full) or 1 (mini)");

int Edition::current()
{
    return YV_EDITION;
}
