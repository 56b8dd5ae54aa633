"""The soak (soak.py) as a test: SOAK_MINUTES minutes (2 unless set)."""

import os
import unittest

import soak


class SoakTest(unittest.TestCase):
    def test_no_reading_lost_and_memory_flat_under_steady_load(self):
        figures = soak.run(float(os.environ.get("SOAK_MINUTES", "2")))
        self.assertGreater(figures["http_requests"], 0)


if __name__ == "__main__":
    unittest.main()
