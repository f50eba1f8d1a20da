#pragma once

// Everything of the system model subsystem.

#include <zkt/model/model_handle.hpp>
#include <zkt/model/observation.hpp>
#include <zkt/model/system_model.hpp>
