// SPDX-License-Identifier: BSD-2-Clause-Patent
// The SVG elements of the map.
#include "MapSvg.h"

#include <iomanip>

namespace capsuleprep::map {
namespace {

std::string Number(double Value) {
  std::ostringstream Text;
  Text << std::fixed << std::setprecision(2) << Value;
  return Text.str();
}

}  // namespace

std::string Escaped(const std::string &Text) {
  std::string Out;
  for (char C : Text) {
    switch (C) {
      case '&':
        Out += "&amp;";
        break;
      case '<':
        Out += "&lt;";
        break;
      case '>':
        Out += "&gt;";
        break;
      case '"':
        Out += "&quot;";
        break;
      default:
        Out += C;
    }
  }
  return Out;
}

void Svg::Rect(double X, double Y, double W, double H, const std::string &Fill, const std::string &Extra) {
  Out << "<rect x=\"" << Number(X) << "\" y=\"" << Number(Y) << "\" width=\"" << Number(W) << "\" height=\""
      << Number(H) << "\" fill=\"" << Fill << "\" " << Extra << "/>\n";
}

void Svg::Line(double X1, double Y1, double X2, double Y2, const std::string &Stroke,
               const std::string &Extra) {
  Out << "<line x1=\"" << Number(X1) << "\" y1=\"" << Number(Y1) << "\" x2=\"" << Number(X2) << "\" y2=\""
      << Number(Y2) << "\" stroke=\"" << Stroke << "\" " << Extra << "/>\n";
}

void Svg::Text(double X, double Y, const std::string &Content, const std::string &Extra) {
  Out << "<text x=\"" << Number(X) << "\" y=\"" << Number(Y) << "\" " << Extra << '>' << Escaped(Content)
      << "</text>\n";
}

std::string Svg::Finish(int Width, int Height) const {
  std::ostringstream Document;
  Document << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Width << "\" height=\"" << Height
           << "\" viewBox=\"0 0 " << Width << ' ' << Height
           << "\" font-family=\"DejaVu Sans, Verdana, sans-serif\" font-size=\"11\">\n"
           << "<rect x=\"0\" y=\"0\" width=\"" << Width << "\" height=\"" << Height
           << "\" fill=\"#FFFFFF\"/>\n"
           << Out.str() << "</svg>\n";
  return Document.str();
}

}  // namespace capsuleprep::map
