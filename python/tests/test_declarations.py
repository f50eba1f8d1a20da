"""Every set kind and declaration kind built from Python, checked through the identity: the
canonical encoding covers every authored member, so an identity equal to the one of the same
problem built directly in C++ shows that each member reached the library as written."""

import numpy as np
import pytest

import zkt
from conftest import fixture_problem


def every_kind():
    A = np.stack([np.full((2, 2), 0.5), np.full((2, 2), 0.75)])
    B = np.stack([np.full((2, 2), 1.0), np.full((2, 2), -1.0)])
    first = zkt.ObservationCoefficients([[1.0, 0.0]], [[0.0, 0.0]], [[0.0]], [[1.0]], [0.0])
    second = zkt.ObservationCoefficients([[0.0, 1.0]], [[0.5, 0.0]], [[0.0]], [[2.0]], [0.1])
    per_sample = zkt.ObservationChannel([first, second], [
        zkt.ObservationSample(0, (0, "state_time"), (0, "transition_end")),
        zkt.ObservationSample(1, (1, "state_time"), (1, "state_time"), input_stage=0)])
    shared = zkt.ObservationChannel(first, [zkt.ObservationSample(2, (2, "state_time"), (2, "state_time"))])
    model = zkt.Model(A, B, np.full((2, 2, 1), 0.5), np.full((2, 2), 0.25), observation=[per_sample, shared])
    cell = zkt.HPolyhedron(np.eye(2), np.array([1.0, 2.0]), np.array([[1.0, 1.0]]), np.array([0.5]), id="cell",
                           labels=["position", "velocity"], affine_dimension=1, affine_kind=1,
                           affine_support=("numerical", 0.0, 1e-9, 2.0, "rank"))
    hull = zkt.VertexHull(np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]]), np.array([[1.0, 1.0]]), id="hull")
    goal = zkt.Point(np.array([1.0, -0.0]), id="goal")
    anything = zkt.WholeSpace(1, id="anything", affine_dimension=1, affine_kind=0,
                              affine_support=("symbolic_provenance", "s", "r"))
    controls = zkt.MixedControls([zkt.EmptySet(1, id="nothing"), anything], zkt.Catalogue([[0.0], [1.0]]))
    external = zkt.AdversarialExternal([zkt.Domain.point([0.5]), zkt.Domain.empty(1)], "existential",
                                       "semantics/adv")
    temporal = zkt.Temporal(zkt.CsrMatrix(2, 10, [0, 2, 3], [0, 9, 4], [1.0, -1.0, 0.0]),
                            lower=[-1.0, -np.inf], upper=[1.0, 2.0])
    content = [zkt.ContentBinding("semantics/adv", b"adversary v1", "why"),
               zkt.ContentBinding("a-key", b"adversary v1")]
    return zkt.Problem(model, [0.0, 0.5, 1.5], zkt.SetValuedInitial(zkt.Domain.unconstrained(2), "universal"),
                       controls, [cell, hull, goal],
                       zkt.QuadraticObjective(np.array([[2.0, 0.5], [0.5, 1.0]]), np.array([1.0, 0.0]), 3.0),
                       temporal=temporal, external=external, information="observation_dependent",
                       identity="every-kind", content=content)


def finite_known():
    model = zkt.Model([[1.0]], [[2.0]], [[0.5]], [0.25])
    return zkt.Problem(model, [0.0, 1.0, 2.0], zkt.PointInitial([0.0]),
                       zkt.FiniteControls(zkt.Catalogue([[0.0], [1.0]])),
                       [zkt.Domain.point([0.0]), zkt.Domain.unconstrained(1), zkt.Domain.empty(1)],
                       zkt.ResidualObjective([[2.0]], [1.0]), external=zkt.KnownExternal([[0.1], [0.2]]))


def set_valued_external():
    box = zkt.HPolyhedron([[1.0], [-1.0]], [1.0, 1.0], id="box")
    model = zkt.Model([[1.0]], [[1.0]], [[0.5]], [0.25])
    external = zkt.SetValuedExternal([zkt.Domain.unconstrained(1), zkt.WholeSpace(1, id="w")], "universal")
    return zkt.Problem(model, [0.0, 1.0, 2.0], zkt.PointInitial([0.0]), [box, box],
                       [zkt.Domain.unconstrained(1)] * 3, zkt.LinearObjective([1.0], -0.5), external=external,
                       identity="sve", objective_policy=zkt.ObjectivePolicy(absolute_tolerance=1e-6,
                                                                            relative_tolerance=0.0))


@pytest.mark.parametrize("name, build", [("every_kind", every_kind), ("finite_known", finite_known),
                                         ("set_valued_external", set_valued_external),
                                         ("fixture", fixture_problem)])
def test_identity_equals_the_cpp_identity(cpp_identities, name, build):
    problem = build()
    assert problem.identity == cpp_identities[name]
    assert problem.identity.startswith("zkt.problem.v1.sha256:") and len(problem.identity) == 86


def test_identity_ignores_the_authored_identity_and_binding_order():
    a, b = every_kind(), every_kind()
    assert a.identity == b.identity and a.authored_identity == "every-kind"
    assert finite_known().authored_identity == ""


def test_content_binding_digest_is_the_sha256_of_its_bytes():
    # FIPS 180-4 example messages "abc" and "".
    assert zkt.ContentBinding("k", b"abc").digest == \
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"
    assert zkt.ContentBinding("k", b"").digest == \
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"


def test_problem_reads():
    problem = every_kind()
    assert problem.dimensions == (2, 2, 1) and problem.horizon == 2
    np.testing.assert_array_equal(problem.times, [0.0, 0.5, 1.5])
    assert "T=2" in repr(problem) and problem.identity in repr(problem)


def test_arrays_are_copied_when_a_declaration_is_made():
    A = np.array([[1.0], [-1.0]])
    b = np.array([1.0, 0.0])
    before = zkt.HPolyhedron(A, b, id="unit-control")
    A[0, 0] = 5.0  # changing the caller's array afterwards changes nothing
    after = zkt.HPolyhedron(np.array([[1.0], [-1.0]]), b, id="unit-control")
    problem = lambda s: zkt.Problem.linear([[1.0]], [[1.0]], times=1, x0=[0.0], control_set=s)
    assert problem(before).identity == problem(after).identity


def test_set_reads():
    cell = zkt.HPolyhedron(np.eye(2), np.ones(2), id="cell", labels=["x", "y"])
    assert (cell.id, cell.dimension, cell.representation, cell.labels) == ("cell", 2, "zkt.polyhedron.h", ["x", "y"])
    assert repr(cell) == "HPolyhedron(id='cell', dimension=2, inequalities=2, equalities=0)"
    kinds = {zkt.VertexHull(np.eye(2)).representation, zkt.EmptySet(2).representation,
             zkt.WholeSpace(2).representation, zkt.Point([1.0, 2.0]).representation}
    assert kinds == {"zkt.polyhedron.v", "zkt.set.empty", "zkt.set.whole_space", "zkt.set.point"}
    assert [zkt.Domain.empty(1).kind, zkt.Domain.set(cell).kind] == ["empty", "set"]


def test_linear_shortcut_equals_the_full_declaration():
    box = zkt.HPolyhedron([[1.0], [-1.0]], [1.0, 1.0], id="box")
    A = np.stack([np.eye(1) * (k + 1) for k in range(3)])
    short = zkt.Problem.linear(A, np.eye(1), times=[0.0, 1.0, 2.0, 4.0], x0=[0.5], state_set=box,
                               objective=zkt.LinearObjective([2.0]))
    full = zkt.Problem(zkt.Model(A, np.stack([np.eye(1)] * 3)), [0.0, 1.0, 2.0, 4.0], zkt.PointInitial([0.5]),
                       zkt.ContinuousControls([zkt.Domain.unconstrained(1)] * 3), [box] * 4,
                       zkt.LinearObjective([2.0]))
    assert short.identity == full.identity
    assert zkt.Problem.linear(np.eye(2), np.ones((2, 1)), times=3, x0=[0, 0]).horizon == 3
