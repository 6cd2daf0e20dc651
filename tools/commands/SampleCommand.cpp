// SPDX-License-Identifier: BSD-2-Clause-Patent
// `capsuleprep sample -o FILE [--seed N]`: writes the image builder's sample
// flash image, or a variant drawn from a seed.
#include <memory>
#include <optional>

#include "Commands.h"
#include "HexFormat.h"
#include "ImageBuilder.h"
#include "NumberArgument.h"
#include "OutputFile.h"
#include "SampleImage.h"

namespace capsuleprep {
namespace {

struct SampleOptions {
  std::string Output;
  std::string Seed;  // empty: the default sample
};

void RunSample(const SampleOptions &Options, std::ostream &Out, OutputFiles &Files) {
  CheckOutputFile(Options.Output);
  std::optional<uint32_t> Seed;
  if (!Options.Seed.empty()) Seed = ParseU32(Options.Seed);
  imagebuilder::SampleImage Sample =
      Seed ? imagebuilder::SeededSampleImage(*Seed) : imagebuilder::DefaultSampleImage();
  imagebuilder::BuiltImage Built = imagebuilder::BuildFlashImage(Sample.Description);
  Files.Stage(Options.Output, Built.Bytes);

  Out << "wrote " << Options.Output << ": 16 MB sample flash image ("
      << (Seed ? "seed " + std::to_string(*Seed) : std::string("the default sample")) << "), ";
  if (Sample.Description.Descriptor) {
    Out << "flash descriptor with BIOS region word " << Hex(Sample.Description.Descriptor->BiosRegionWord, 8);
  } else {
    Out << "no flash descriptor";
  }
  Out << ", boot partitions at " << Hex(Built.Map.BootPartitions[0], 6) << " and "
      << Hex(Built.Map.BootPartitions[1], 6) << '\n';
}

}  // namespace

Command AddSampleCommand(CLI::App &Tool) {
  auto Options = std::make_shared<SampleOptions>();
  CLI::App *Parser = Tool.add_subcommand("sample", "Write a realistic 16 MB sample flash image");
  Parser->footer(
      "The sample exercises every rule of the partition walk and the component table:\n"
      "a flash descriptor, both boot partitions, chained tables, the extended OBB\n"
      "partition with components mapped into it, the ROM layout and the header block.\n");
  Parser->add_option("-o,--output", Options->Output, "The image file to write")
      ->required()
      ->type_name("FILE");
  Parser
      ->add_option("--seed", Options->Seed,
                   "Draw a variant from this seed (0x-hex or decimal): BIOS\n"
                   "region or no descriptor, sizes, entry orders, contents.\n"
                   "Default: no seed, the standard sample (descriptor word\n"
                   "0x0FFF0100, boot partitions at 0x100000 and 0x880000)")
      ->check(U32Argument())
      ->type_name("N");
  return {Parser, [Options](std::ostream &Out, OutputFiles &Files) { RunSample(*Options, Out, Files); }};
}

}  // namespace capsuleprep
