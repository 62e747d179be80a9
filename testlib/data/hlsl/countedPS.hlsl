// A pixel program: a counted loop, integer arithmetic and a conversion,
// with a nested condition. Wine 8's compiler leaves the loop's exit test
// without its break, so the compiled loop never ends: the containers are
// for reading and translating, never for drawing.
cbuffer Steps : register(b0)
{
   int count;
   uint mask;
   float4 base;
};

float4 main(float4 position : SV_Position, float4 colour : COLOR0) : SV_Target
{
   float4 sum = base;
   for (int i = 0; i < count; i++) {
      sum = sum * 0.5 + colour;
   }
   uint bits = (uint)position.x & mask;
   if (bits != 0) {
      if (colour.r > colour.g) {
         sum.g = sum.g + 1.0;
      } else {
         sum.b = sum.b + (float)bits;
      }
   }
   return sum;
}
