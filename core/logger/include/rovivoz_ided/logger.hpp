#pragma once

#include "rovivoz_ided/logger/config.hpp"
#include "rovivoz_ided/logger/entry.hpp"
#include "rovivoz_ided/logger/errors.hpp"
#include "rovivoz_ided/logger/sink.hpp"
#include "rovivoz_ided/logger/writer.hpp"
