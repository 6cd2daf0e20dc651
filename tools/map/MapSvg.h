// SPDX-License-Identifier: BSD-2-Clause-Patent
// A few SVG elements written as text, with their attribute values escaped.
#pragma once

#include <sstream>
#include <string>

namespace capsuleprep::map {

std::string Escaped(const std::string &Text);

class Svg {
 public:
  void Rect(double X, double Y, double W, double H, const std::string &Fill, const std::string &Extra = "");
  void Line(double X1, double Y1, double X2, double Y2, const std::string &Stroke,
            const std::string &Extra = "");
  void Text(double X, double Y, const std::string &Content, const std::string &Extra = "");
  // The document: its header for that size, a white ground, the elements.
  std::string Finish(int Width, int Height) const;

 private:
  std::ostringstream Out;
};

}  // namespace capsuleprep::map
