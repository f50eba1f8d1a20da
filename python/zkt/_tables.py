"""Tables of numpy columns: one array per column, no Python object per row."""

from __future__ import annotations

from typing import Any, Dict, Iterator, List

import numpy as np

from ._types import Residual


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
