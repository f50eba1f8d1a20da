"""Tables of numpy columns: one array per column, no Python object per row."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List

import numpy as np

from ._types import Residual, Status


class ResidualTable:
    """Residuals as columns: ``field`` (str array), ``violation``, ``scale``, ``tolerance``
    (float64 arrays) and ``satisfied`` (bool array). Indexing a row gives a ``Residual``."""

    __slots__ = ("field", "violation", "scale", "tolerance", "satisfied")

    def __init__(self, field: np.ndarray, violation: np.ndarray, scale: np.ndarray,
                 tolerance: np.ndarray, satisfied: np.ndarray) -> None:
        self.field = field
        self.violation = violation
        self.scale = scale
        self.tolerance = tolerance
        self.satisfied = satisfied
        for column in (field, violation, scale, tolerance, satisfied):
            column.flags.writeable = False

    def __len__(self) -> int:
        return len(self.violation)

    def __getitem__(self, row: int) -> Residual:
        return Residual(str(self.field[row]), float(self.violation[row]), float(self.scale[row]),
                        float(self.tolerance[row]), bool(self.satisfied[row]))

    def __iter__(self) -> Iterator[Residual]:
        for row in range(len(self)):
            yield self[row]

    def to_dict(self) -> Dict[str, List[Any]]:
        return {name: getattr(self, name).tolist() for name in self.__slots__}

    def __repr__(self) -> str:
        violated = int(np.count_nonzero(~self.satisfied))
        return f"ResidualTable({len(self)} residuals, {violated} violated)"


class BatchTable:
    """One row per candidate of a batch, as numpy columns.

    ``bindings``, ``feasibility``, ``objective`` (int8 Status values), ``stop_reason`` (int8),
    ``violations`` (count of unsatisfied residuals), ``residual_count``, ``worst_field``,
    ``worst_violation``, ``worst_tolerance`` (the residual with the largest violation over
    tolerance; "" and NaN when there is none), ``recomputed_objective`` (NaN when absent),
    ``diagnostic`` (the first diagnostic as "field: message", or "") and ``error`` (why a
    candidate could not be read, or ""; such a row holds not_checked statuses).
    """

    COLUMNS = ("bindings", "feasibility", "objective", "stop_reason", "violations", "residual_count",
               "worst_field", "worst_violation", "worst_tolerance", "recomputed_objective", "diagnostic", "error")
    __slots__ = COLUMNS

    def __init__(self, **columns: np.ndarray) -> None:
        for name in self.COLUMNS:
            setattr(self, name, columns[name])

    def __len__(self) -> int:
        return len(self.bindings)

    def row(self, index: int) -> Dict[str, Any]:
        out = {name: getattr(self, name)[index].item() for name in self.COLUMNS}
        for name in ("bindings", "feasibility", "objective"):
            out[name] = Status(out[name])
        return out

    def to_dict(self) -> Dict[str, List[Any]]:
        return {name: getattr(self, name).tolist() for name in self.COLUMNS}

    def __repr__(self) -> str:
        errors = int(np.count_nonzero(self.error != ""))
        passed = int(np.count_nonzero(self.feasibility == Status.numerical_pass))
        return f"BatchTable({len(self)} candidates, {passed} feasible, {errors} unreadable)"
