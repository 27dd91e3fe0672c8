// Precompiled header shared by the test fixtures and every test: the shell's heavy headers,
// Beast (the loopback servers) and GoogleTest with GoogleMock.
#pragma once

#include "support/pch_beast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
