#pragma once

// The authored plant: x(k+1) = A_k x(k) + B_k u(k) + E_k w(k) + offset_k.

#include <zkt/model/observation.hpp>
#include <zkt/numeric/matrix.hpp>

#include <cstdint>
#include <variant>
#include <vector>

namespace zkt::model {

// Whether the model steps in discrete time (the only kind the verifier checks) or is declared
// in continuous time.
enum class TimeDomain : std::int32_t {
    discrete = 0,
    continuous = 1,
};

// Authored coefficients of one transition stage.
struct DynamicsCoefficients {
    numeric::DenseMatrixDeclaration A;  // n x n
    numeric::DenseMatrixDeclaration B;  // n x m
    numeric::DenseMatrixDeclaration E;  // n x p
    std::vector<double> offset;         // n entries
};

// coefficients: alternative 0 one set for every stage (time-invariant),
// alternative 1 one set per transition stage, entry k for stage k (time-varying).
struct DynamicsDeclaration {
    std::variant<DynamicsCoefficients, std::vector<DynamicsCoefficients>> coefficients;
};

}  // namespace zkt::model

namespace zkt {

// Authored system model. The state times belong to the problem and are handed to resolve_model.
struct SystemModel {
    std::uint64_t state_dimension = 0;     // n
    std::uint64_t control_dimension = 0;   // m
    std::uint64_t external_dimension = 0;  // p
    model::TimeDomain time_domain = model::TimeDomain::discrete;
    model::DynamicsDeclaration dynamics;
    std::vector<model::ObservationChannel> observation;  // in declaration order
};

}  // namespace zkt

namespace zkt::model {
// The same record under the model subsystem's name.
using SystemModel = zkt::SystemModel;
}  // namespace zkt::model
